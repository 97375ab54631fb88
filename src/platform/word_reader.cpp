#include "platform/word_reader.h"

#include "platform/file_io.h"

namespace {

bool is_space(unsigned char c) {
  return c == ' ' || (c >= 9 && c <= 13);
}

enum class Fill { DATA, END, READ_ERROR };

const char kByteOrderMark[] = "\xef\xbb\xbf";

Fill fill(WordReader& r) {
  if (r.at_end)
    return Fill::END;
  r.pos = 0;
  r.len = 0;
  // The first fill reads until it holds as many bytes as the mark has, or the end.
  do {
    long n = read_some(r.fd, r.data + r.len, sizeof r.data - r.len);
    if (n < 0)
      return Fill::READ_ERROR;
    if (n == 0) {
      r.at_end = true;
      break;
    }
    r.len += static_cast<size_t>(n);
  } while (r.at_start && r.len < 3);
  if (r.at_start) {
    r.at_start = false;
    if (r.len >= 3 && r.data[0] == kByteOrderMark[0] && r.data[1] == kByteOrderMark[1] &&
        r.data[2] == kByteOrderMark[2])
      r.pos = 3;
  }
  return r.pos < r.len ? Fill::DATA : Fill::END;
}

// Next byte of the text, CR bytes already dropped; false at the end or on error.
bool next_byte(WordReader& r, unsigned char* c, Fill* why) {
  for (;;) {
    if (r.pos == r.len) {
      *why = fill(r);
      if (*why != Fill::DATA)
        return false;
    }
    unsigned char b = static_cast<unsigned char>(r.data[r.pos++]);
    if (b == '\r')
      continue;
    if (b == 26) {
      r.at_end = true;
      r.pos = r.len;
      *why = Fill::END;
      return false;
    }
    *c = b;
    return true;
  }
}

}  // namespace

WordResult read_word(WordReader& reader, std::string* word) {
  word->clear();
  unsigned char c;
  Fill why = Fill::END;
  size_t length = 0;
  for (;;) {
    if (!next_byte(reader, &c, &why))
      break;
    if (is_space(c)) {
      if (length > 0)
        break;
      continue;
    }
    if (length < kMaxWordBytes)
      word->push_back(static_cast<char>(c));
    ++length;
  }
  if (why == Fill::READ_ERROR)
    return WordResult::READ_ERROR;
  if (length > kMaxWordBytes)
    word->append("...");
  return length == 0 ? WordResult::END : WordResult::WORD;
}
