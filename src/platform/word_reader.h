// Reads a list file as a sequence of words, in text mode: every CR byte is dropped,
// a byte 26 ends the file, and words are separated by the bytes 9 to 13 and 32. A
// UTF-8 byte order mark at the very start, which Windows editors write, is skipped.
#pragma once

#include <cstddef>
#include <string>

struct word_reader {
  int fd = -1;
  char data[4096];
  size_t pos = 0;
  size_t len = 0;
  bool at_end = false;   // end of file or a byte 26 was met
  bool at_start = true;  // nothing read yet
};

// A longer word is read to its end but kept as its first kMaxWordBytes bytes and
// "...", so memory stays bounded whatever a list holds.
constexpr size_t MAX_WORD_BYTES = 255;

enum class word_result { WORD, END, READ_ERROR };

// Takes the next word. A word that the end of the file follows directly still
// counts. END means no further word; READ_ERROR a failed read (not the end).
word_result read_word(word_reader& reader, std::string* word);
