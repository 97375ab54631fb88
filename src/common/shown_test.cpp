/*
 * Checks how names and lines of standard error are made visible, by comparing the output with
 * expected bytes. One table holds whole words; a second is built from code points, which utf8()
 * encodes and all_escaped() spells out, so that its expected text does not come from the code
 * under test. A count over every code point except the surrogates guards the ranges between the
 * edges that the tables try. The last table sends bytes through line splitting first and shows the
 * lines afterwards, once whole and once byte by byte.
 */
#include "common/shown.h"

#include "common/error_lines.h"
#include "common/hidden_characters.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Shown, EscapesControlsHiddenCharactersAndBrokenUtf8Only) {
  struct test_case {
    std::string word, expected;
  };
  // A doubled backslash in an expected string is a visible one: "\\x1b" is four characters, not
  // the escape byte. A literal is split in two where the next character is a hex digit, since
  // "\x9b2" would be read as one longer escape. The word with a zero byte needs its length of 3,
  // or the string would end at the zero.
  const test_case cases[] = {
      {"plain-name_1.txt", "plain-name_1.txt"},
      {"a b;$`'\"\\", "a b;$`'\"\\"},  // printable ASCII stands as it is
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"\x1b[2J", "\\x1b[2J"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\t\r\n\x7f", "\\x09\\x0d\\x0a\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xc2\xa0", "\xc2\xa0"},  // U+00A0, just past the C1 controls
      {"\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J"},  // CSI, a C1 control
      {"\xc2\x80", "\\xc2\\x80"},
      {"\xc2\x9f", "\\xc2\\x9f"},
      {"\x9b", "\\x9b"},  // a lone continuation byte
      {"\xc3", "\\xc3"},  // cut short at the end
      {"\xc3(", "\\xc3("},
      {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong "/"
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},           // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xff\xfe", "\\xff\\xfe"},
      // Characters that show as nothing or turn the text around, at both ends of
      // each range, and their neighbours, which stand.
      {"\xef\xbb\xbfstd", "\\xef\\xbb\\xbfstd"},  // U+FEFF
      {"a\xe2\x80\x8b\xe2\x80\x8fz", "a\\xe2\\x80\\x8b\\xe2\\x80\\x8fz"},
      {"\xe2\x80\xaa\xe2\x80\xae", "\\xe2\\x80\\xaa\\xe2\\x80\\xae"},
      {"\xe2\x81\xa6\xe2\x81\xa9", "\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},
      {"\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xb0\xef\xbb\xbe",
       "\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xb0\xef\xbb\xbe"},
  };
  for (const test_case& c : cases)
    EXPECT_EQ(shown(c.word), c.expected) << c.expected;
}

// The UTF-8 of a code point; surrogates too, as the broken bytes they make.
std::string utf8(unsigned c) {
  // Nothing rejects a surrogate: U+D800 takes the three-byte branch and gives ed a0 80, which the
  // table of edges expects to see escaped byte by byte.
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    // Shifts bind tighter than & and |, so c >> 6 & 0x3f is the middle six bits. U+20AC gives e2
    // (0xe0 with 2), 82 (0x82 cut to 2, with 0x80) and ac (0x80 with 0x2c).
    out += static_cast<char>(0xe0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    // The lead byte needs no mask as long as c is at most 0x10ffff: shifted by 18 that leaves 4,
    // so the highest lead is f4.
    out += static_cast<char>(0xf0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
  return out;
}

std::string all_escaped(const std::string& bytes) {
  static const char HEX[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    // Where char is signed, a byte such as e2 is negative and would index before HEX; as unsigned
    // it picks 'e' (14) and then '2'.
    const auto b = static_cast<unsigned char>(c);
    out += std::string("\\x") + HEX[b >> 4] + HEX[b & 15];
  }
  return out;
}

// Each class at the edges of its ranges, and the neighbours that stand, each
// between two letters.
TEST(Shown, EscapesEveryFormatCharacterSeparatorNoncharacterAndSurrogate) {
  struct test_case {
    const char* what;
    std::vector<unsigned> escaped, standing;
  };
  const test_case cases[] = {
      {"format characters (Cf), first and last of each range",
       {0x00ad,  0x0600,  0x0605,  0x061c,  0x06dd,  0x070f,  0x0890,  0x0891,
        0x08e2,  0x180e,  0x200b,  0x200f,  0x202a,  0x202e,  0x2060,  0x2064,
        0x2066,  0x206f,  0xfeff,  0xfff9,  0xfffb,  0x110bd, 0x110cd, 0x13430,
        0x1343f, 0x1bca0, 0x1bca3, 0x1d173, 0x1d17a, 0xe0001, 0xe0020, 0xe007f},
       {0x00ac, 0x00ae, 0x05ff, 0x0606, 0x061b, 0x061d, 0x205f, 0x2065, 0x2070, 0xfff8, 0xfffc,
        0x1342f, 0x13440, 0x1d17b, 0xe0080}},
      {"the line and paragraph separators", {0x2028, 0x2029}, {0x2027, 0x202f}},
      {"shown as nothing though not Cf; the variation selectors stand",
       {0x034f, 0x115f, 0x1160, 0x17b4, 0x17b5, 0x3164, 0xffa0},
       {0x180d, 0xfe0f, 0xe0100}},
      {"noncharacters, in the BMP and at the end of every plane",
       {0xfdd0, 0xfdef, 0xfffe, 0xffff, 0x1fffe, 0x1ffff, 0xefffe, 0x10fffe, 0x10ffff},
       {0xfdcf, 0xfdf0, 0xfffd, 0x1fffd, 0x20000, 0x10fffd}},
      {"surrogates, broken UTF-8", {0xd800, 0xdbff, 0xdc00, 0xdfff}, {0xd7ff, 0xe000}},
      {"letters and emoji", {}, {0x00e9, 0x4e2d, 0x1f600, 0x05d0, 0x0627}},
  };
  for (const test_case& c : cases) {
    // Both lists go through the same check; an empty one, such as the escaped list of letters and
    // emoji, simply adds no checks.
    for (bool escaped : {true, false}) {
      for (unsigned code_point : escaped ? c.escaped : c.standing) {
        const std::string bytes = utf8(code_point);
        EXPECT_EQ(shown("a" + bytes + "z"), "a" + (escaped ? all_escaped(bytes) : bytes) + "z")
            << c.what << ": U+" << std::hex << code_point;
      }
    }
  }
}

// Cc (65), Cf (170 in Unicode 15.0), U+2028 and U+2029, the 7 others shown as
// nothing and the 66 noncharacters.
TEST(Shown, HidesExactlyThreeHundredTenCodePoints) {
  std::vector<unsigned> hidden;
  for (unsigned c = 0; c <= 0x10ffff; ++c) {
    // Surrogates are left out because is_hidden_character takes none; shown() meets them only as
    // broken UTF-8.
    if ((c < 0xd800 || c > 0xdfff) && is_hidden_character(c))
      hidden.push_back(c);
  }
  // 65 + 170 + 2 + 7 + 66 = 310. A change to the ranges that alters how many code points are
  // hidden fails here, even when it lies away from the tested edges, so a table for a newer
  // Unicode may need a new sum.
  EXPECT_EQ(hidden.size(), 310u);
}

// What the terminal gets of the bytes a command writes on standard error, read
// whole or one byte at a time: the same lines.
std::string shown_on_terminal(const std::string& bytes, bool bytewise) {
  // Carries the unfinished line from one split_lines call to the next, so one object must serve
  // all the bytes of a case.
  held_line held;
  std::string lines;
  if (bytewise) {
    for (char c : bytes)
      split_lines(&held, std::string_view(&c, 1), 1, &lines);
  } else {
    split_lines(&held, bytes, 1, &lines);
  }
  // Comes after the last byte: it takes out what is still held, as in the case without a line end,
  // whose text is expected as a line of its own.
  take_held(&held, 1, true, &lines);
  return shown_error_lines(lines, command_stop::NONE, shown_line);
}

TEST(ShownLine, ACommandsLinesAreShownAsNamesAreButForTheTab) {
  struct test_case {
    const char* what;
    std::string written, shown;
  };
  const std::string x(LONGEST_HELD, 'x');
  const std::string short_x = x.substr(2);  // two bytes short of a piece
  // The long cases count against N = LONGEST_HELD, with short_x at N - 2 bytes. After short_x and
  // "a" only one byte is left, so the three bytes of U+20AC open the next piece. The emoji needs
  // four bytes where two are left and moves too, while the two bytes of U+00E9 fill the piece
  // exactly and stay. After N bytes of x, a CR that belongs to the line end adds no piece, but one
  // followed by "y" starts the next piece and shows as \x0d.
  const test_case cases[] = {
      {"a screen erased", "\x1b[2Jgone\n", "\\x1b[2Jgone\n"},
      {"a window title", "\x1b]0;pwned\x07\n", "\\x1b]0;pwned\\x07\n"},
      {"broken UTF-8", "\377\376 bom\n", "\\xff\\xfe bom\n"},
      {"a C1 control",
       "\xc2\x9b"
       "2J\n",
       "\\xc2\\x9b2J\n"},
      {"the text turned around (U+202E)",
       "abc\xe2\x80\xae"
       "def\n",
       "abc\\xe2\\x80\\xaedef\n"},
      {"a bare CR", "50%\r60%\n", "50%\\x0d60%\n"},
      {"CR LF ends a line", "one\r\ntwo\r\n\r\n", "one\ntwo\n\n"},
      {"only the last CR is of the line end", "a\r\r\n", "a\\x0d\n"},
      {"a tab stands", "name\tvalue\n", "name\tvalue\n"},
      {"letters and an emoji stand", "caf\xc3\xa9 \xf0\x9f\x98\x80\n",
       "caf\xc3\xa9 \xf0\x9f\x98\x80\n"},
      {"no line end", "\x1b[31mred", "\\x1b[31mred\n"},
      {"a character across the cut goes whole with the next piece",
       short_x + "a\xe2\x82\xac" + "b\n", short_x + "a\n\xe2\x82\xac" + "b\n"},
      {"an emoji across the cut", short_x + "\xf0\x9f\x98\x80\n", short_x + "\n\xf0\x9f\x98\x80\n"},
      {"a character that ends the piece stays in it", short_x + "\xc3\xa9z\n",
       short_x + "\xc3\xa9\nz\n"},
      {"a line as long as a piece is one line", x + "\n", x + "\n"},
      {"so with CR LF", x + "\r\n", x + "\n"},
      {"a CR past the piece that ends no line", x + "\ry\n", x + "\n\\x0dy\n"},
  };
  for (const test_case& c : cases) {
    // Only the bytewise round parts a CR from its LF, or the bytes of one character, between two
    // calls; the lines must come out the same.
    for (bool bytewise : {false, true})
      EXPECT_EQ(shown_on_terminal(c.written, bytewise), c.shown)
          << c.what << (bytewise ? ", a byte at a time" : "");
  }
}

}  // namespace
