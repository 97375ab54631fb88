/*
 * Names the files that stand in for a path while it is replaced, and clears away those left
 * behind. The name carries the writer's pid and start time, so a later run can tell from the name
 * alone whether the writer still runs. The clean-up lists candidates by prefix, parses each name
 * strictly, and removes it only when its writer is gone or is this process.
 */
#include "platform/replacement_files.h"

#include <vector>

#include "platform/file_io.h"
#include "platform/replacement_files_os.h"

namespace {

constexpr char MARK[] = ".new";

// Reads a number written as std::to_string writes it: decimal digits, no sign,
// no leading zero, at most DIGITS of them.
bool read_number(const std::string& text, size_t from, size_t to, size_t digits,
                 unsigned long long* value) {
  // "0" passes, but "007" and an empty range do not.
  if (to <= from || to - from > digits || (text[from] == '0' && to - from > 1))
    return false;
  *value = 0;
  for (size_t i = from; i < to; ++i) {
    const unsigned long long digit = static_cast<unsigned long long>(text[i] - '0');
    // Checked before multiplying, so the value cannot wrap: after 1844674407370955161 a 5 still
    // fits, a 6 is refused.
    if (text[i] < '0' || text[i] > '9' || *value > (~0ULL - digit) / 10)
      return false;
    *value = *value * 10 + digit;
  }
  return true;
}

}  // namespace

std::string replacement_name(const std::string& path) {
  long pid = 0;
  unsigned long long started = 0;
  own_process_stamp(&pid, &started);
  // For "a.txt", pid 42 and start time 1234 this gives "a.txt.new42-1234".
  return path + MARK + std::to_string(pid) + "-" + std::to_string(started);
}

bool is_replacement_name(const std::string& path, const std::string& name, long* pid,
                         unsigned long long* started) {
  const std::string prefix = path.substr(folder_part_length(path)) + MARK;
  if (name.size() <= prefix.size() ||
      file_name_key(name.substr(0, prefix.size())) != file_name_key(prefix))
    return false;
  // Searched for only after the prefix, since the file's own name may hold a dash.
  const size_t dash = name.find('-', prefix.size());
  unsigned long long number = 0;
  // A pid fits in 10 digits on every system, a start time in 20.
  if (dash == std::string::npos || !read_number(name, prefix.size(), dash, 10, &number) ||
      number == 0 || number > 0x7fffffffULL ||
      !read_number(name, dash + 1, name.size(), 20, started))
    return false;
  *pid = static_cast<long>(number);
  return true;
}

int remove_stale_replacements(const std::string& path) {
  long own_pid = 0;
  unsigned long long own_start = 0;
  if (!own_process_stamp(&own_pid, &own_start))
    return 0;
  const std::string folder = path.substr(0, folder_part_length(path));
  std::vector<std::string> names;
  if (!names_beginning_with(folder, path.substr(folder.size()) + MARK, &names))
    return 0;
  int removed = 0;
  for (const std::string& name : names) {
    long pid = 0;
    unsigned long long started = 0;
    // The listing matched the prefix only; a file such as "a.txt.new-notes" is not ours and stays.
    if (!is_replacement_name(path, name, &pid, &started))
      continue;
    // This process's own replacements count as stale too, so call this only while none of them for
    // this path is still being written.
    const bool own = pid == own_pid && started == own_start;
    if ((own || !process_runs(pid, started)) && remove_regular_file(folder + name))
      ++removed;
  }
  return removed;
}
