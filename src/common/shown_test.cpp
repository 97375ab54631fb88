#include "common/shown.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Shown, EscapesControlsHiddenCharactersAndBrokenUtf8Only) {
  struct test_case {
    std::string word, expected;
  };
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
      {"\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xef\xbb\xbe",
       "\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xef\xbb\xbe"},
  };
  for (const test_case& c : cases)
    EXPECT_EQ(shown(c.word), c.expected) << c.expected;
}

}  // namespace
