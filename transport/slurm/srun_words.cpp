/*
 * Splits srun's standard error, fed in pieces of any size, into the command's bytes, which go to
 * PASS, and srun's lines, which are kept. A line is held only while its beginning may still be
 * srun's; the first byte that rules this out frees what is held, and the rest of that line passes
 * unheld. finish_stderr settles a last line without a break, so it comes after the last
 * take_stderr; srun_reason then chooses among the kept lines.
 */
#include "slurm/srun_words.h"

namespace {

// A line of srun's longer than this is no line of srun's: the command's bytes.
constexpr size_t LONGEST_HELD = 4096;

enum class srun_line { NO, MAYBE, YES };

// Whether LINE (so far) begins as srun's and slurmstepd's lines do ("srun: ",
// "slurmstepd: ", "slurmstepd-NODE: "), or could still once more of it comes.
srun_line classify(std::string_view line) {
  for (std::string_view p : {std::string_view("srun: "), std::string_view("slurmstepd: ")}) {
    // A line shorter than the prefix is compared with the prefix's beginning: "sru" is MAYBE,
    // "srun: x" is YES, and "srunx" fits neither.
    if (line.size() < p.size() && p.compare(0, line.size(), line) == 0)
      return srun_line::MAYBE;
    if (line.compare(0, p.size(), p) == 0)
      return srun_line::YES;
  }
  constexpr std::string_view STEPD = "slurmstepd-";
  if (line.size() < STEPD.size() || line.compare(0, STEPD.size(), STEPD) != 0)
    return srun_line::NO;
  for (size_t i = STEPD.size(); i < line.size(); ++i) {
    if (line[i] == ' ' || line[i] == '\t')
      return srun_line::NO;
    if (line[i] == ':') {
      // A node name of no bytes is refused, so "slurmstepd-:" is NO; "slurmstepd-n3:" stays MAYBE
      // until the byte after the colon comes.
      if (i == STEPD.size())
        return srun_line::NO;
      if (i + 1 == line.size())
        return srun_line::MAYBE;
      return line[i + 1] == ' ' ? srun_line::YES : srun_line::NO;
    }
  }
  return srun_line::MAYBE;
}

bool may_be_srun(std::string_view line) {
  return classify(line) != srun_line::NO;
}

bool is_srun(std::string_view line) {
  return classify(line) == srun_line::YES;
}

bool is_task_end(std::string_view line) {
  // "srun: error: NODE: task N: WHAT"
  constexpr std::string_view ERROR_PREFIX = "srun: error: ";
  if (line.compare(0, ERROR_PREFIX.size(), ERROR_PREFIX) != 0)
    return false;
  // The first ": " after the prefix ends the node's name; an error without one, as "srun: error:
  // Node failure on node2", is no task's end.
  const size_t colon = line.find(": ", ERROR_PREFIX.size());
  return colon != std::string_view::npos && line.compare(colon + 2, 5, "task ") == 0;
}

}  // namespace

void take_stderr(srun_stderr* err, const char* bytes, size_t n, std::string* pass) {
  for (size_t i = 0; i < n;) {
    const char* end =
        static_cast<const char*>(std::char_traits<char>::find(bytes + i, n - i, '\n'));
    const size_t used = end ? static_cast<size_t>(end - (bytes + i)) + 1 : n - i;
    if (err->passing) {
      pass->append(bytes + i, used);
    } else {
      err->line.append(bytes + i, end ? used - 1 : used);
      // MAYBE is enough only while the line goes on: at its break "sru" can become nothing more
      // and is the command's.
      if (!may_be_srun(err->line) || err->line.size() > LONGEST_HELD ||
          (end && !is_srun(err->line))) {
        pass->append(err->line);
        if (end)
          pass->push_back('\n');
        err->line.clear();
        err->passing = end == nullptr;
      } else if (end) {
        err->srun_lines.push_back(err->line);
        err->line.clear();
      }
    }
    if (end)
      err->passing = false;
    i += used;
  }
}

void finish_stderr(srun_stderr* err, std::string* pass) {
  if (err->line.empty())
    return;
  if (is_srun(err->line))
    err->srun_lines.push_back(err->line);
  else
    pass->append(err->line);
  err->line.clear();
}

std::string srun_reason(const std::vector<std::string>& lines, int status) {
  for (const std::string& line : lines) {
    if (line.compare(0, 13, "srun: error: ") == 0 && !is_task_end(line))
      return line;
  }
  if (!lines.empty())
    return lines.back();
  if (status == 127)
    return "cannot run srun";
  return "no status came back from the node (srun ended with " + std::to_string(status) + ")";
}
