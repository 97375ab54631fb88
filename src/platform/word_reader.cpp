/*
 * Turns a descriptor's bytes into words in three layers: fill loads the buffer, next_byte hands
 * out single bytes and read_word gathers them. All state is in the word_reader, so a word may span
 * several fills. Once at_end is set, fill reads no more and answers END.
 */
#include "platform/word_reader.h"

#include "platform/file_io.h"

namespace {

bool is_space(unsigned char c) {
  return c == ' ' || (c >= 9 && c <= 13);
}

enum class fill_result { DATA, END, READ_ERROR };

const char BYTE_ORDER_MARK[] = "\xef\xbb\xbf";

fill_result fill(word_reader& r) {
  if (r.at_end)
    return fill_result::END;
  r.pos = 0;
  r.len = 0;
  // The first fill reads until it holds as many bytes as the mark has, or the end.
  do {
    // Appends to what earlier rounds brought, since short reads may split the mark.
    long n = read_some(r.fd, r.data + r.len, sizeof r.data - r.len);
    if (n < 0)
      return fill_result::READ_ERROR;
    if (n == 0) {
      r.at_end = true;
      break;
    }
    r.len += static_cast<size_t>(n);
  } while (r.at_start && r.len < 3);
  if (r.at_start) {
    r.at_start = false;
    if (r.len >= 3 && r.data[0] == BYTE_ORDER_MARK[0] && r.data[1] == BYTE_ORDER_MARK[1] &&
        r.data[2] == BYTE_ORDER_MARK[2])
      r.pos = 3;
  }
  return r.pos < r.len ? fill_result::DATA : fill_result::END;
}

// Next byte of the text, CR bytes already dropped; false at the end or on error.
bool next_byte(word_reader& r, unsigned char* c, fill_result* why) {
  for (;;) {
    if (r.pos == r.len) {
      *why = fill(r);
      if (*why != fill_result::DATA)
        return false;
    }
    unsigned char b = static_cast<unsigned char>(r.data[r.pos++]);
    if (b == '\r')
      continue;
    if (b == 26) {
      r.at_end = true;
      // Skipping the rest of the buffer sends the next call into fill, where at_end gives END.
      r.pos = r.len;
      *why = fill_result::END;
      return false;
    }
    *c = b;
    return true;
  }
}

}  // namespace

word_result read_word(word_reader& reader, std::string* word) {
  word->clear();
  unsigned char c;
  fill_result why = fill_result::END;
  size_t length = 0;
  for (;;) {
    if (!next_byte(reader, &c, &why))
      break;
    if (is_space(c)) {
      if (length > 0)
        break;
      continue;
    }
    if (length < MAX_WORD_BYTES)
      word->push_back(static_cast<char>(c));
    // Dropped bytes count too: of 300 bytes, 255 are kept and the length shows that the dots are
    // due.
    ++length;
  }
  // A failed read discards the word begun before it.
  if (why == fill_result::READ_ERROR)
    return word_result::READ_ERROR;
  if (length > MAX_WORD_BYTES)
    word->append("...");
  return length == 0 ? word_result::END : word_result::WORD;
}
