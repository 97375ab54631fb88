/*
 * Works out, straight from the rules, the results that the fuzz checks hold the real code to:
 * words of a list, verdicts on names, text with its unsafe bytes escaped, and frames of an agent
 * stream. The functions keep no state, so a result depends only on the arguments and the switches
 * in the header. Escaping takes the most steps: shown() decodes one UTF-8 sequence at a time, asks
 * hidden() about its code point and escapes or copies its bytes.
 */
#include "rules_model.h"

#include <cstdint>

namespace model {

std::vector<std::string> words_of(const std::string& bytes) {
  // The CRs go before the splitting, so "ab\r\ncd" gives "ab" and "cd", while a lone CR inside a
  // word separates nothing.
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
    // Separators in a row, or at either end of the text, make no empty words.
    if (word.empty())
      return;
    // A word of 255 bytes stays whole; one of 256 or more becomes 258 bytes with the dots.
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
  end_word();
  return words;
}

std::vector<std::string> list_file_words(const std::string& bytes) {
  // A text shorter than three bytes simply compares unequal. Only one mark is skipped; a second
  // stays part of the first word.
  if (LISTS_SKIP_BYTE_ORDER_MARK && bytes.compare(0, 3, "\xef\xbb\xbf") == 0)
    return words_of(bytes.substr(3));
  return words_of(bytes);
}

bool allowed_name(const std::string& name, size_t max_length) {
  // The length counts bytes, not characters, so a two-byte letter uses up two of the limit.
  if (name.empty() || name.size() > max_length || name.front() == '-')
    return false;
  const std::string punctuation = "._-+@/";
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    // Setting bit 0x20 folds capitals onto small letters: 'A' (0x41) becomes 0x61. The neighbours
    // '@' and '[' become 0x60 and 0x7b, just outside the range.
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
  std::vector<std::string> parts(1);
  for (char c : name) {
    if (c == '/')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  // An empty part comes from a slash at the start, at the end or next to another, so "/a", "a/"
  // and "a//b" are all refused. "..." and ".a" pass.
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
  // The caller keeps i below the size, so the subtraction cannot wrap; a sequence cut off by the
  // end of the text is invalid.
  if (text.size() - i < length)
    return 0;
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xc0) != 0x80)
      return 0;
    // Each following byte adds six bits: e2 80 8b goes 0x2, 0x80, 0x200b.
    value = value << 6 | (next & 0x3f);
  }
  // Indexed by length, this refuses overlong forms: c0 80 decodes to 0, below the 0x80 that two
  // bytes must reach. Surrogates and values past 0x10ffff are refused too.
  const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < smallest[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
    return 0;
  *code_point = value;
  return length;
}

// Every code point of general category Cf in Unicode 15.0.0, one by one as
// UnicodeData.txt lists them (its lines with ";Cf;").
constexpr uint32_t FORMAT_CHARACTERS[] = {
    0x00ad,  0x0600,  0x0601,  0x0602,  0x0603,  0x0604,  0x0605,  0x061c,  0x06dd,  0x070f,
    0x0890,  0x0891,  0x08e2,  0x180e,  0x200b,  0x200c,  0x200d,  0x200e,  0x200f,  0x202a,
    0x202b,  0x202c,  0x202d,  0x202e,  0x2060,  0x2061,  0x2062,  0x2063,  0x2064,  0x2066,
    0x2067,  0x2068,  0x2069,  0x206a,  0x206b,  0x206c,  0x206d,  0x206e,  0x206f,  0xfeff,
    0xfff9,  0xfffa,  0xfffb,  0x110bd, 0x110cd, 0x13430, 0x13431, 0x13432, 0x13433, 0x13434,
    0x13435, 0x13436, 0x13437, 0x13438, 0x13439, 0x1343a, 0x1343b, 0x1343c, 0x1343d, 0x1343e,
    0x1343f, 0x1bca0, 0x1bca1, 0x1bca2, 0x1bca3, 0x1d173, 0x1d174, 0x1d175, 0x1d176, 0x1d177,
    0x1d178, 0x1d179, 0x1d17a, 0xe0001, 0xe0020, 0xe0021, 0xe0022, 0xe0023, 0xe0024, 0xe0025,
    0xe0026, 0xe0027, 0xe0028, 0xe0029, 0xe002a, 0xe002b, 0xe002c, 0xe002d, 0xe002e, 0xe002f,
    0xe0030, 0xe0031, 0xe0032, 0xe0033, 0xe0034, 0xe0035, 0xe0036, 0xe0037, 0xe0038, 0xe0039,
    0xe003a, 0xe003b, 0xe003c, 0xe003d, 0xe003e, 0xe003f, 0xe0040, 0xe0041, 0xe0042, 0xe0043,
    0xe0044, 0xe0045, 0xe0046, 0xe0047, 0xe0048, 0xe0049, 0xe004a, 0xe004b, 0xe004c, 0xe004d,
    0xe004e, 0xe004f, 0xe0050, 0xe0051, 0xe0052, 0xe0053, 0xe0054, 0xe0055, 0xe0056, 0xe0057,
    0xe0058, 0xe0059, 0xe005a, 0xe005b, 0xe005c, 0xe005d, 0xe005e, 0xe005f, 0xe0060, 0xe0061,
    0xe0062, 0xe0063, 0xe0064, 0xe0065, 0xe0066, 0xe0067, 0xe0068, 0xe0069, 0xe006a, 0xe006b,
    0xe006c, 0xe006d, 0xe006e, 0xe006f, 0xe0070, 0xe0071, 0xe0072, 0xe0073, 0xe0074, 0xe0075,
    0xe0076, 0xe0077, 0xe0078, 0xe0079, 0xe007a, 0xe007b, 0xe007c, 0xe007d, 0xe007e, 0xe007f,
};

// Shown as nothing by default (Default_Ignorable_Code_Point) and neither Cf nor a
// variation selector.
constexpr uint32_t DEFAULT_IGNORABLE_OTHERS[] = {0x034f, 0x115f, 0x1160, 0x17b4,
                                                 0x17b5, 0x3164, 0xffa0};

template <size_t N>
bool listed(const uint32_t (&list)[N], uint32_t cp) {
  for (uint32_t listed_cp : list) {
    if (listed_cp == cp)
      return true;
  }
  return false;
}

bool hidden(uint32_t cp) {
  if (cp >= 0x80 && cp <= 0x9f)
    return true;
  if (SHOWN_ESCAPES_EVERY_UNSAFE_CHARACTER) {
    const bool separator = cp == 0x2028 || cp == 0x2029;  // Zl and Zp
    // The remainder catches the last two code points of every plane, such as 0x1fffe and 0x1ffff.
    const bool noncharacter = (cp >= 0xfdd0 && cp < 0xfdf0) || cp % 0x10000 >= 0xfffe;
    return separator || noncharacter || listed(FORMAT_CHARACTERS, cp) ||
           listed(DEFAULT_IGNORABLE_OTHERS, cp);
  }
  if (!SHOWN_ESCAPES_FORMAT_CHARACTERS)
    return false;
  // Reached only with the wider switch off and the narrower one on.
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
      // A backslash is copied as it is, so an escape made here looks the same as one spelled out
      // in the word.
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
      // Only this one byte is given up; decoding starts afresh at the next, which may begin a
      // valid sequence.
      escape(&out, word[i]);
      ++i;
      continue;
    }
    // A sequence is escaped or copied as a whole: U+200B comes out as \xe2\x80\x8b.
    for (size_t k = 0; k < length; ++k) {
      if (hidden(cp))
        escape(&out, word[i + k]);
      else
        out += word[i + k];
    }
    i += length;
  }
  return out;
}

std::vector<agent_frame> agent_frames(const std::string& bytes, std::string* end) {
  std::vector<agent_frame> frames;
  size_t at = 0;
  // Reads four bytes without a bounds check, so the callers below first make sure they are there.
  // 00 00 01 02 gives 258.
  const auto number = [&](size_t from) {
    unsigned long value = 0;
    for (size_t i = from; i < from + 4; ++i)
      value = value * 256 + static_cast<unsigned char>(bytes[i]);
    return value;
  };
  for (;;) {
    if (at == bytes.size()) {
      *end = "";
      return frames;
    }
    if (bytes.size() - at < 4) {
      *end = "more";
      return frames;
    }
    const unsigned long length = number(at);
    // Judged as soon as the four length bytes are there, before asking whether the rest has come:
    // 1048577 ends the stream as "long 1048577" even with nothing after it.
    if (length > 1048576) {
      *end = "long " + std::to_string(length);
      return frames;
    }
    // The 9 is 4 bytes of length, 1 of kind and 4 of id; a frame with an empty body is just these.
    if (bytes.size() - at < 9 + length) {
      *end = "more";
      return frames;
    }
    agent_frame f;
    f.kind = static_cast<unsigned char>(bytes[at + 4]);
    f.id = number(at + 5);
    f.body = bytes.substr(at + 9, length);
    frames.push_back(f);
    at += 9 + length;
  }
}

}  // namespace model
