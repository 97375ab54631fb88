#include "common/hidden_characters.h"

#include <algorithm>
#include <iterator>

namespace {

struct code_range {
  unsigned first, last;
};

// General category Cf of Unicode 15.0.0 (UnicodeData.txt), merged into ranges:
// the code points of `grep ';Cf;' UnicodeData.txt | cut -d';' -f1`. Made once
// from Debian's unicode-data; made again for a newer Unicode.
constexpr code_range FORMAT_CHARACTERS[] = {
    {0x00ad, 0x00ad},   {0x0600, 0x0605},   {0x061c, 0x061c},   {0x06dd, 0x06dd},
    {0x070f, 0x070f},   {0x0890, 0x0891},   {0x08e2, 0x08e2},   {0x180e, 0x180e},
    {0x200b, 0x200f},   {0x202a, 0x202e},   {0x2060, 0x2064},   {0x2066, 0x206f},
    {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd}, {0x110cd, 0x110cd},
    {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0001, 0xe0001},
    {0xe0020, 0xe007f},
};

// Default_Ignorable_Code_Point characters that are neither Cf nor a variation
// selector: drawn as nothing, so that two names would look alike.
constexpr unsigned IGNORED_BY_DEFAULT[] = {0x034f, 0x115f, 0x1160, 0x17b4, 0x17b5, 0x3164, 0xffa0};

bool is_format_character(unsigned c) {
  const code_range* end = std::end(FORMAT_CHARACTERS);
  const code_range* found =
      std::lower_bound(std::begin(FORMAT_CHARACTERS), end, c,
                       [](const code_range& range, unsigned value) { return range.last < value; });
  return found != end && found->first <= c;
}

}  // namespace

bool is_hidden_character(unsigned c) {
  if (c < 0xa0)  // Cc, and the printable ASCII
    return c < 0x20 || c >= 0x7f;
  if (c == 0x2028 || c == 0x2029)  // the line and paragraph separators
    return true;
  if ((c >= 0xfdd0 && c <= 0xfdef) || (c & 0xfffe) == 0xfffe)  // noncharacters
    return true;
  return is_format_character(c) ||
         std::find(std::begin(IGNORED_BY_DEFAULT), std::end(IGNORED_BY_DEFAULT), c) !=
             std::end(IGNORED_BY_DEFAULT);
}
