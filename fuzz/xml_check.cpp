/*
 * Decides whether a text is well-formed within a small subset of XML, and collects its title texts
 * on the way. A first pass over the bytes settles UTF-8 and permitted characters, so the parsing
 * after it can look at single chars. A cursor object then moves forward through the text, and a
 * stack of open element names pairs start tags with end tags. The first failure is kept with its
 * byte offset and ends the parse.
 */
#include "xml_check.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>

namespace {

// The Char production of XML 1.0.
bool xml_char(uint32_t c) {
  return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) ||
         (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
}

// Does no range check of its own: reference() passes only values that xml_char accepted. For 0xe9
// the two-byte branch gives 0xc0 | 3 = 0xc3, then 0x80 | 0x29 = 0xa9.
void put_utf8(std::string* out, uint32_t c) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xc0 | c >> 6);
    *out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xe0 | c >> 12);
    *out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
    *out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    *out += static_cast<char>(0xf0 | c >> 18);
    *out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
    *out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
    *out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// "" when every byte belongs to a shortest UTF-8 sequence of an XML character.
std::string check_characters(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0x20 && lead < 0x80) {
      ++i;
      continue;
    }
    // A continuation byte (0x80 to 0xbf) or anything from 0xf8 up cannot lead a sequence and gets
    // length 0. Control characters get length 1 and are left to xml_char below.
    size_t length = lead < 0x80                   ? 1
                    : lead >= 0xc0 && lead < 0xe0 ? 2
                    : lead >= 0xe0 && lead < 0xf0 ? 3
                    : lead >= 0xf0 && lead < 0xf8 ? 4
                                                  : 0;
    if (length == 0 || text.size() - i < length)
      return "broken UTF-8 at byte " + std::to_string(i);
    // The shift leaves just the payload bits of the lead byte: 0x1f for length 2, 0x0f for 3, 0x07
    // for 4.
    uint32_t c = length == 1 ? lead : lead & (0x7f >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80)
        return "broken UTF-8 at byte " + std::to_string(i);
      c = c << 6 | (next & 0x3f);
    }
    // Indexed by length: the least value that needs that many bytes. The bytes c0 af decode to
    // 0x2f, below 0x80, so they are refused as overlong.
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < smallest[length])
      return "overlong UTF-8 at byte " + std::to_string(i);
    if (!xml_char(c))
      return "a character XML does not allow at byte " + std::to_string(i);
    i += length;
  }
  return "";
}

bool space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool name_char(char c) {
  return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

struct reader {
  // A reference, not a copy: the text must outlive the reader.
  const std::string& text;
  size_t at = 0;
  std::string error;

  // Keeps only the first error, so a caller may add a general message after a more exact one.
  // Returning false lets a parsing method fail in one statement.
  bool fail(const std::string& what) {
    if (error.empty())
      error = what + " at byte " + std::to_string(at);
    return false;
  }
  // Needs at <= text.size(), since compare throws beyond that. At the very end it simply finds no
  // match.
  bool looking_at(const char* word) const { return text.compare(at, std::strlen(word), word) == 0; }
  bool skip_space() {
    const size_t from = at;
    while (at < text.size() && space(text[at]))
      ++at;
    return at > from;
  }
  bool name(std::string* out) {
    if (at >= text.size() || !name_start(text[at]))
      return fail("no name");
    const size_t from = at;
    while (at < text.size() && name_char(text[at]))
      ++at;
    *out = text.substr(from, at - from);
    return true;
  }
  // A reference after its "&": appends what it stands for.
  bool reference(std::string* out) {
    // The search is not bounded by the element or value, so a bare & may pair with a distant ; and
    // then fail as an unknown reference.
    const size_t end = text.find(';', at);
    if (end == std::string::npos)
      return fail("an & without its ;");
    const std::string ref = text.substr(at, end - at);
    static const std::pair<const char*, char> NAMED[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& named : NAMED) {
      if (ref == named.first) {
        *out += named.second;
        at = end + 1;
        return true;
      }
    }
    if (ref.size() < 2 || ref[0] != '#')
      return fail("an unknown reference &" + ref + ";");
    const bool hex = ref[1] == 'x';
    const std::string digits = ref.substr(hex ? 2 : 1);
    // Eight digits at most keep value within 32 bits: ffffffff just fits.
    if (digits.empty() || digits.size() > 8)
      return fail("a bad character reference");
    uint32_t value = 0;
    for (char d : digits) {
      uint32_t v;
      if (d >= '0' && d <= '9')
        v = d - '0';
      else if (hex && d >= 'a' && d <= 'f')
        v = d - 'a' + 10;
      else if (hex && d >= 'A' && d <= 'F')
        v = d - 'A' + 10;
      else
        return fail("a bad character reference");
      value = value * (hex ? 16 : 10) + v;
    }
    if (!xml_char(value))
      return fail("a reference to a character XML does not allow");
    put_utf8(out, value);
    at = end + 1;
    return true;
  }
  // Starts right after the element's name and consumes the tag through its > or />, setting empty
  // for the latter.
  bool attributes(bool* empty) {
    std::set<std::string> seen;
    for (;;) {
      // Remembered rather than demanded at once, because the tag may end without a space. Only a
      // further attribute needs one, so y="1"z="2" is refused.
      const bool spaced = skip_space();
      if (looking_at("/>") || looking_at(">")) {
        *empty = text[at] == '/';
        at += *empty ? 2 : 1;
        return true;
      }
      std::string attribute;
      if (!spaced)
        return fail("no space before an attribute");
      if (!name(&attribute))
        return false;
      if (!seen.insert(attribute).second)
        return fail("attribute " + attribute + " twice");
      skip_space();
      if (!looking_at("="))
        return fail("no = after an attribute");
      ++at;
      skip_space();
      if (at >= text.size() || (text[at] != '"' && text[at] != '\''))
        return fail("an unquoted value");
      const char quote = text[at++];
      // Built only so that reference() has somewhere to append; the value itself is dropped.
      std::string value;
      while (at < text.size() && text[at] != quote) {
        if (text[at] == '<')
          return fail("a < in a value");
        if (text[at] == '&') {
          ++at;
          if (!reference(&value))
            return false;
        } else {
          value += text[at++];
        }
      }
      if (at >= text.size())
        return fail("a value without its end");
      ++at;
    }
  }
};

}  // namespace

xml_reading read_xml(const std::string& text) {
  xml_reading result;
  result.error = check_characters(text);
  if (!result.error.empty())
    return result;
  reader r{text, 0, ""};
  r.skip_space();
  if (r.looking_at("<!DOCTYPE")) {
    r.at += 9;
    std::string doctype;
    if (!r.skip_space() || !r.name(&doctype))
      r.fail("a bad DOCTYPE");
    r.skip_space();
    if (r.error.empty() && !r.looking_at(">"))
      r.fail("a DOCTYPE of more than a name");
    // After a failure this can leave at one past the end, where looking_at would throw. The error
    // tests on the loop and on the closing check keep both from running then.
    ++r.at;
    r.skip_space();
  }
  std::vector<std::string> open;
  std::string title;
  bool in_title = false;  // the innermost open element is a <title>
  bool root_done = false;
  while (r.error.empty() && !root_done) {
    if (r.at >= text.size()) {
      r.fail(open.empty() ? "no root element" : "the end before </" + open.back() + ">");
      break;
    }
    const char c = text[r.at];
    // A ] leaves this fast path too, so that "]]>" can be caught below.
    if (c != '<' && c != '&' && c != ']' && !open.empty()) {  // plain text, the most of it
      const size_t end = std::min(text.find_first_of("<&]", r.at), text.size());
      if (in_title)
        title.append(text, r.at, end - r.at);
      r.at = end;
    } else if (r.looking_at("</")) {
      r.at += 2;
      std::string name;
      if (!r.name(&name))
        break;
      r.skip_space();
      if (!r.looking_at(">"))
        r.fail("an end tag without its >");
      else if (open.empty() || open.back() != name)
        r.fail("</" + name + "> where " + (open.empty() ? "none" : "</" + open.back() + ">") +
               " belongs");
      if (!r.error.empty())
        break;
      ++r.at;
      if (name == "title")
        result.titles.push_back(title);
      open.pop_back();
      in_title = !open.empty() && open.back() == "title";
      // Closing the root empties the stack, which ends the loop; what follows is checked after it.
      root_done = open.empty();
    } else if (r.looking_at("<!") || r.looking_at("<?")) {
      r.fail("markup the report does not write");
    } else if (r.looking_at("<")) {
      ++r.at;
      std::string name;
      bool empty = false;
      if (!r.name(&name) || !r.attributes(&empty))
        break;
      if (name == "title")
        title.clear();
      if (!empty) {
        open.push_back(name);
        // Text of an element nested in a title is not collected; the end tag restores the flag
        // from the stack.
        in_title = name == "title";
      }
      // True here only for an empty root such as <a/>, which never enters the stack.
      root_done = open.empty();
    } else if (open.empty()) {
      r.fail("text outside the root element");
    } else if (r.looking_at("]]>")) {
      r.fail("]]> in text");
    } else if (text[r.at] == '&') {
      ++r.at;
      std::string resolved;
      if (r.reference(&resolved) && in_title)
        title += resolved;
    } else {
      if (in_title)
        title += c;
      ++r.at;
    }
  }
  if (r.error.empty()) {
    r.skip_space();
    // Only white space may follow the root: <a/><b/> stops at byte 4 and fails here.
    if (r.at != text.size())
      r.fail("more after the root element");
  }
  result.error = r.error;
  return result;
}
