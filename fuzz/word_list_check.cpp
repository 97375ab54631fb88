/*
 * Feeds the input to read_word through an in-memory file and compares the words it gives with the
 * model's list.
 */
#include <string>
#include <vector>

#include "checks.h"
#include "memory_file.h"
#include "platform/word_reader.h"
#include "rules_model.h"

std::string check_word_list(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  memory_file file(bytes);
  if (file.fd < 0)
    return "";  // no file to read from: nothing to check
  word_reader reader;
  reader.fd = file.fd;
  std::vector<std::string> got;
  std::string word;
  word_result r;
  // Each word takes at least one byte, so more words than size means a reader that does not end.
  // The bound then leaves the loop with r still WORD, which the next test reports.
  while ((r = read_word(reader, &word)) == word_result::WORD && got.size() <= size)
    got.push_back(word);
  if (r != word_result::END)
    return "the reader did not end with END";
  // The end stays the end.
  if (read_word(reader, &word) != word_result::END)
    return "a read after END gave more";
  const std::vector<std::string> want = model::list_file_words(bytes);
  if (got == want)
    return "";
  std::string why =
      "words differ: got " + std::to_string(got.size()) + ", want " + std::to_string(want.size());
  // When one list is merely the start of the other, the counts alone tell them apart.
  for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
    if (got[i] != want[i]) {
      why += "; word " + std::to_string(i) + " is \"" + model::shown(got[i]) + "\", want \"" +
             model::shown(want[i]) + "\"";
      break;
    }
  }
  return why;
}
