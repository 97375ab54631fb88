/*
 * Checks how a list file is split into words, by writing exact bytes to a scratch file and reading
 * them back through the reader. Most cases go through words_of, which collects words until the
 * reader reports something else and hands that last result to the test. The tests for a failed
 * read and for repeated calls at the end drive the reader directly, since there the result of each
 * single call matters.
 */
#include "platform/word_reader.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "platform/text_file.h"
#include "support/scratch.h"

namespace {

struct scratch_folder {
  std::string dir = scratch::make_folder("words-");
  ~scratch_folder() { std::filesystem::remove_all(dir); }
  std::string file_with(const std::string& bytes) {
    std::string path = dir + "/list.txt";
    // Binary mode, so that CR, LF and byte 26 reach the file exactly as the case gives them.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

std::vector<std::string> words_of(const std::string& bytes, word_result* last) {
  scratch_folder scratch;
  word_reader reader;
  reader.fd = open_for_reading(scratch.file_with(bytes));
  std::vector<std::string> words;
  std::string word;
  // The loop stops at END and at READ_ERROR alike; `last` tells the caller which it was.
  while ((*last = read_word(reader, &word)) == word_result::WORD)
    words.push_back(word);
  close_descriptor(reader.fd);
  return words;
}

struct test_case {
  const char* name;
  std::string bytes;
  std::vector<std::string> words;
};

TEST(WordReader, SplitsAsText) {
  // Some literals are split because a hex escape takes in every hex digit that follows: "\x01b"
  // would be the single byte 0x1b, not byte 1 and a "b". In "every separator", e and f join into
  // "ef" because the CR between them is dropped and does not separate.
  const test_case cases[] = {
      {"lf lines", "std a b c\nfile d e f\n", {"std", "a", "b", "c", "file", "d", "e", "f"}},
      {"crlf lines", "std a\r\nb c\r\n", {"std", "a", "b", "c"}},
      {"lone cr joins", "ab\rcd ef", {"abcd", "ef"}},
      {"every separator", "a\tb\nc\vd\fe\rf g", {"a", "b", "c", "d", "ef", "g"}},
      {"last word at end of file", "a b", {"a", "b"}},
      {"trailing white space", "a b \n\n\t", {"a", "b"}},
      {"byte 26 ends the file", std::string("a b\x1a c d\n", 9), {"a", "b"}},
      {"byte 26 straight after a word", std::string("a\x1a", 2), {"a"}},
      {"byte 26 first",
       std::string("\x1a"
                   "a",
                   2),
       {}},
      {"empty", "", {}},
      {"white space only", " \r\n\t ", {}},
      {"byte order mark skipped", "\xef\xbb\xbfstd a b c\n", {"std", "a", "b", "c"}},
      {"byte order mark alone", "\xef\xbb\xbf", {}},
      {"byte order mark before white space", "\xef\xbb\xbf\r\n a", {"a"}},
      {"only the first is a mark",
       "\xef\xbb\xbf\xef\xbb\xbf"
       "a",
       {"\xef\xbb\xbf"
        "a"}},
      {"a mark later is a word's",
       "a \xef\xbb\xbf"
       "b",
       {"a",
        "\xef\xbb\xbf"
        "b"}},
      {"a mark's start is a word's",
       "\xef\xbb"
       "a",
       {"\xef\xbb"
        "a"}},
      {"high bytes belong to words", "caf\xc3\xa9 \x80", {"caf\xc3\xa9", "\x80"}},
      {"control bytes belong to words",
       std::string("a\x01"
                   "b c",
                   5),
       {std::string("a\x01"
                    "b",
                    3),
        "c"}},
  };
  for (const test_case& c : cases) {
    word_result last;
    EXPECT_EQ(words_of(c.bytes, &last), c.words) << c.name;
    EXPECT_EQ(last, word_result::END) << c.name;
  }
}

TEST(WordReader, LongWordsAreCutAndMarked) {
  struct long_case {
    size_t length;
    std::string kept;
  };
  // The limit is inclusive: 255 bytes are kept unmarked, while 256 become the first 255 and "...",
  // 258 characters in all.
  const long_case cases[] = {
      {MAX_WORD_BYTES, std::string(MAX_WORD_BYTES, 'w')},
      {MAX_WORD_BYTES + 1, std::string(MAX_WORD_BYTES, 'w') + "..."},
      // Spans several read buffers, and its end is still found.
      {10000, std::string(MAX_WORD_BYTES, 'w') + "..."},
  };
  for (const long_case& c : cases) {
    word_result last;
    // The neighbours "x" and "y" show that the cut word's remaining bytes are skipped: were they
    // not, they would turn up as further words and the count would not be 3.
    std::vector<std::string> words = words_of("x " + std::string(c.length, 'w') + "\r\ny", &last);
    ASSERT_EQ(words.size(), 3u) << c.length;
    EXPECT_EQ(words[1], c.kept) << c.length;
    EXPECT_EQ(words[2], "y") << c.length;
  }
}

TEST(WordReader, ReadErrorIsNotTheEnd) {
  scratch_folder scratch;
  word_reader reader;
  // The file is emptied here as well, so a reader that took a failed read for the end of the file
  // would answer END and fail the test.
  reader.fd = create_file_anew(scratch.file_with("a b c"));  // reading it fails
  std::string word;
  EXPECT_EQ(read_word(reader, &word), word_result::READ_ERROR);
  close_descriptor(reader.fd);
}

TEST(WordReader, StaysAtEndAfterByte26) {
  scratch_folder scratch;
  word_reader reader;
  reader.fd =
      open_for_reading(scratch.file_with(std::string("a\x1a"
                                                     "b c",
                                                     5)));
  std::string word;
  // The word ends directly at byte 26, so the reader has to return "a" first and remember the end
  // for the next call.
  EXPECT_EQ(read_word(reader, &word), word_result::WORD);
  EXPECT_EQ(read_word(reader, &word), word_result::END);
  // Asked once more, it must not go on to the "b" and "c" that lie behind byte 26.
  EXPECT_EQ(read_word(reader, &word), word_result::END);
  close_descriptor(reader.fd);
}

}  // namespace
