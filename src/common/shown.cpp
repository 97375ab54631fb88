#include "common/shown.h"

#include "common/hidden_characters.h"

namespace {

void put_escaped(std::string* out, unsigned char c) {
  static const char HEX[] = "0123456789abcdef";
  *out += "\\x";
  *out += HEX[c >> 4];
  *out += HEX[c & 15];
}

// The length of the valid UTF-8 sequence that starts text[i] (a byte of 128 or
// more), or 0 when it starts none: no overlong forms, no surrogates, nothing past
// U+10FFFF.
size_t utf8_length(std::string_view text, size_t i) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t length;
  unsigned char low = 0x80, high = 0xbf;  // range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0)
      low = 0xa0;
    if (lead == 0xed)
      high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0)
      low = 0x90;
    if (lead == 0xf4)
      high = 0x8f;
  } else {
    return 0;
  }
  if (i + length > text.size())
    return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char c = static_cast<unsigned char>(text[i + k]);
    if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xbf))
      return 0;
  }
  return length;
}

// The code point of the valid sequence of `length` bytes at text[i].
unsigned code_point(std::string_view text, size_t i, size_t length) {
  static const unsigned LEAD_MASK[] = {0, 0, 0x1f, 0x0f, 0x07};
  unsigned value = static_cast<unsigned char>(text[i]) & LEAD_MASK[length];
  for (size_t k = 1; k < length; ++k)
    value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
  return value;
}

// As shown() says, but with the control `kept` standing (128: none stands).
std::string shown_keeping(std::string_view word, unsigned char kept) {
  std::string out;
  out.reserve(word.size());
  for (size_t i = 0; i < word.size();) {
    const unsigned char c = static_cast<unsigned char>(word[i]);
    if (c < 128) {
      if (is_hidden_character(c) && c != kept)
        put_escaped(&out, c);
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    const size_t length = utf8_length(word, i);
    if (length == 0) {
      put_escaped(&out, c);
      ++i;
      continue;
    }
    const bool hidden = is_hidden_character(code_point(word, i, length));
    for (size_t k = 0; k < length; ++k) {
      if (hidden)
        put_escaped(&out, static_cast<unsigned char>(word[i + k]));
      else
        out += word[i + k];
    }
    i += length;
  }
  return out;
}

}  // namespace

std::string shown(std::string_view word) {
  return shown_keeping(word, 0x80);  // no byte below 128 is kept
}

std::string shown_line(std::string_view line) {
  return shown_keeping(line, '\t');
}
