/*
 * Works out from plain bytes which words a list holds, which names are allowed and how a word is
 * shown. Lists are read in two passes, first dropping bytes and then splitting; the program, path
 * and host rules each start from allowed_name and add their own rule for slashes. shown() walks
 * the text one UTF-8 sequence at a time through decode, hidden and escape. Nothing is kept between
 * calls.
 */
#include "rules_model.h"

#include <cstdint>

namespace model {

std::vector<std::string> words_of(const std::string& bytes) {
  std::string text;
  for (char c : bytes) {
    if (c == 26)
      break;
    if (c != '\r')
      text += c;
  }
  std::vector<std::string> words;
  std::string word;
  auto end_word = [&] {
    if (word.empty())
      return;
    // A word of 255 bytes stays whole; one of 256 becomes 255 bytes and three dots, 258 in all.
    if (word.size() > 255) {
      word.resize(255);
      word += "...";
    }
    words.push_back(word);
    word.clear();
  };
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f')
      end_word();
    else
      word += c;
  }
  // The last word may have no separator after it; when it has one, word is empty here and nothing
  // is added.
  end_word();
  return words;
}

std::vector<std::string> list_file_words(const std::string& bytes) {
  // compare looks at no more bytes than there are, so a text shorter than three bytes simply
  // differs.
  if (LISTS_SKIP_BYTE_ORDER_MARK && bytes.compare(0, 3, "\xef\xbb\xbf") == 0)
    return words_of(bytes.substr(3));
  return words_of(bytes);
}

bool allowed_name(const std::string& name, size_t max_length) {
  if (name.empty() || name.size() > max_length || name.front() == '-')
    return false;
  const std::string punctuation = "._-+@/";
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 0x61. The neighbours '@'
    // and '[' become 0x60 and 0x7b, both just outside the range.
    const bool letter = (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
    const bool digit = b >= '0' && b <= '9';
    if (!(b >= 0x80 || letter || digit || punctuation.find(c) != std::string::npos))
      return false;
  }
  return true;
}

bool allowed_program(const std::string& name) {
  return allowed_name(name, 99) && name.find('/') == std::string::npos;
}

bool allowed_path(const std::string& name) {
  if (!allowed_name(name, 99))
    return false;
  // Empty parts are kept, so "/a", "a//b" and "a/" each leave one and are refused below.
  std::vector<std::string> parts(1);
  for (char c : name) {
    if (c == '/')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  for (const std::string& part : parts) {
    if (part.empty() || part == "." || part == "..")
      return false;
  }
  return true;
}

bool allowed_host(const std::string& name) {
  return allowed_name(name, 79) && name.find('/') == std::string::npos;
}

namespace {

// The code point that a valid UTF-8 sequence at text[i] encodes, and its length;
// length 0 when none starts there. Decodes first and judges the value after.
size_t decode(const std::string& text, size_t i, uint32_t* code_point) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t length = 0;
  uint32_t value = 0;
  if ((lead & 0xe0) == 0xc0) {
    length = 2;
    value = lead & 0x1f;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3;
    value = lead & 0x0f;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() - i < length)
    return 0;
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xc0) != 0x80)
      return 0;
    value = value << 6 | (next & 0x3f);
  }
  // Indexed by length: the smallest value that needs that many bytes. C0 AF decodes to 0x2f, under
  // 0x80, and is refused as overlong.
  const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < smallest[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
    return 0;
  *code_point = value;
  return length;
}

bool hidden(uint32_t cp) {
  if (cp >= 0x80 && cp <= 0x9f)
    return true;
  if (!SHOWN_ESCAPES_FORMAT_CHARACTERS)
    return false;
  return cp == 0xfeff || (cp >= 0x200b && cp <= 0x200f) || (cp >= 0x202a && cp <= 0x202e) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

void escape(std::string* out, char c) {
  const char* digits = "0123456789abcdef";
  const auto b = static_cast<unsigned char>(c);
  *out += '\\';
  *out += 'x';
  *out += digits[b / 16];
  *out += digits[b % 16];
}

}  // namespace

std::string shown(const std::string& word) {
  std::string out;
  size_t i = 0;
  while (i < word.size()) {
    const auto b = static_cast<unsigned char>(word[i]);
    if (b < 0x80) {
      if (b <= 0x1f || b == 0x7f)
        escape(&out, word[i]);
      else
        out += word[i];
      ++i;
      continue;
    }
    uint32_t cp = 0;
    const size_t length = decode(word, i, &cp);
    if (length == 0) {
      // Only this one byte is escaped and decoding starts afresh at the next, so a valid sequence
      // after a stray byte is still recognised.
      escape(&out, word[i]);
      ++i;
      continue;
    }
    for (size_t k = 0; k < length; ++k) {
      // A hidden character is escaped byte by byte: U+200B becomes \xe2\x80\x8b.
      if (hidden(cp))
        escape(&out, word[i + k]);
      else
        out += word[i + k];
    }
    i += length;
  }
  return out;
}

}  // namespace model
