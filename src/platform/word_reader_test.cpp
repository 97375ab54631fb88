#include "platform/word_reader.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string temp_file_with(const std::string& bytes) {
  char path[] = "/tmp/words-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  return path;
}

std::vector<std::string> words_of(const std::string& bytes, WordResult* last) {
  std::string path = temp_file_with(bytes);
  WordReader reader;
  reader.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<std::string> words;
  std::string word;
  while ((*last = read_word(reader, &word)) == WordResult::WORD)
    words.push_back(word);
  close(reader.fd);
  unlink(path.c_str());
  return words;
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<std::string> words;
};

TEST(WordReader, SplitsAsText) {
  const Case cases[] = {
      {"lf lines", "std a b c\nfile d e f\n", {"std", "a", "b", "c", "file", "d", "e", "f"}},
      {"crlf lines", "std a\r\nb c\r\n", {"std", "a", "b", "c"}},
      {"lone cr joins", "ab\rcd ef", {"abcd", "ef"}},
      {"every separator", "a\tb\nc\vd\fe\rf g", {"a", "b", "c", "d", "ef", "g"}},
      {"last word at end of file", "a b", {"a", "b"}},
      {"trailing white space", "a b \n\n\t", {"a", "b"}},
      {"byte 26 ends the file", std::string("a b\x1a c d\n", 9), {"a", "b"}},
      {"byte 26 straight after a word", std::string("a\x1a", 2), {"a"}},
      {"byte 26 first", std::string("\x1a" "a", 2), {}},
      {"empty", "", {}},
      {"white space only", " \r\n\t ", {}},
      {"high bytes belong to words", "caf\xc3\xa9 \x80", {"caf\xc3\xa9", "\x80"}},
      {"control bytes belong to words", std::string("a\x01" "b c", 5), {std::string("a\x01" "b", 3), "c"}},
  };
  for (const Case& c : cases) {
    WordResult last;
    EXPECT_EQ(words_of(c.bytes, &last), c.words) << c.name;
    EXPECT_EQ(last, WordResult::END) << c.name;
  }
}

TEST(WordReader, LongWordsAreCutAndMarked) {
  struct Long {
    size_t length;
    std::string kept;
  };
  const Long cases[] = {
      {kMaxWordBytes, std::string(kMaxWordBytes, 'w')},
      {kMaxWordBytes + 1, std::string(kMaxWordBytes, 'w') + "..."},
      // Spans several read buffers, and its end is still found.
      {10000, std::string(kMaxWordBytes, 'w') + "..."},
  };
  for (const Long& c : cases) {
    WordResult last;
    std::vector<std::string> words =
        words_of("x " + std::string(c.length, 'w') + "\r\ny", &last);
    ASSERT_EQ(words.size(), 3u) << c.length;
    EXPECT_EQ(words[1], c.kept) << c.length;
    EXPECT_EQ(words[2], "y") << c.length;
  }
}

TEST(WordReader, ReadErrorIsNotTheEnd) {
  std::string path = temp_file_with("a b c");
  WordReader reader;
  reader.fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);  // reading it fails
  std::string word;
  EXPECT_EQ(read_word(reader, &word), WordResult::READ_ERROR);
  close(reader.fd);
  unlink(path.c_str());
}

TEST(WordReader, StaysAtEndAfterByte26) {
  std::string path = temp_file_with(std::string("a\x1a" "b c", 5));
  WordReader reader;
  reader.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string word;
  EXPECT_EQ(read_word(reader, &word), WordResult::WORD);
  EXPECT_EQ(read_word(reader, &word), WordResult::END);
  EXPECT_EQ(read_word(reader, &word), WordResult::END);
  close(reader.fd);
  unlink(path.c_str());
}

}  // namespace
