/*
 * Turns the text Slurm gives into node names, task counts and a step limit, working only on its
 * arguments. Every number in the text passes through read_number, whose bound keeps later sums and
 * products within long long. The list parsers collect into a local vector and swap it into the
 * caller's at the very end, so a refusal half way leaves the caller's vector as it was.
 * places_round_robin then pairs names and counts by index.
 */
#include "master/slurm_allocation.h"

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Digits only, at most 9 of them.
bool read_number(const std::string& text, long long* number) {
  // Nine digits at most, leading zeros included, keep the value at or below 999999999, so the
  // product of two such numbers in parse_tasks_per_node still fits a long long.
  if (text.empty() || text.size() > 9)
    return false;
  long long value = 0;
  for (char c : text) {
    if (!is_digit(c))
      return false;
    value = value * 10 + (c - '0');
  }
  *number = value;
  return true;
}

// The inside of one bracketed part, "1-3,5" or "08-10", as the texts it stands for.
bool expand_ranges(const std::string& inside, std::vector<std::string>* texts) {
  size_t start = 0;
  for (;;) {
    const size_t comma = inside.find(',', start);
    const std::string range =
        inside.substr(start, comma == std::string::npos ? comma : comma - start);
    // Without a dash the range is one number, so "7" reads as 7 to 7. Only the first dash splits:
    // "1-2-3" leaves "2-3" as the high text, which read_number refuses.
    const size_t dash = range.find('-');
    const std::string low_text = range.substr(0, dash);
    const std::string high_text = dash == std::string::npos ? low_text : range.substr(dash + 1);
    long long low = 0, high = 0;
    // The sizes are checked before any text is made: "0-99999999" is refused here instead of
    // filling memory. An empty piece, as in "1,,2", fails in read_number.
    if (!read_number(low_text, &low) || !read_number(high_text, &high) || high < low ||
        high - low >= MOST_SLURM_NAMES ||
        static_cast<long long>(texts->size()) + high - low >= MOST_SLURM_NAMES)
      return false;
    for (long long n = low; n <= high; ++n) {
      std::string digits = std::to_string(n);
      // The low text sets the least width: in "08-10" the 8 becomes "08" and 10 stays, while in
      // "98-101" the longer numbers keep their own width.
      if (digits.size() < low_text.size())
        digits.insert(0, low_text.size() - digits.size(), '0');
      texts->push_back(digits);
    }
    if (comma == std::string::npos)
      return true;
    start = comma + 1;
  }
}

// One entry, "rack[1-2]-n[01-02]", appended to *nodes in full.
bool expand_entry(const std::string& entry, std::vector<std::string>* nodes) {
  // One empty name to start from lets the first part combine like any later one, so "[1-2]" gives
  // "1" and "2".
  std::vector<std::string> names = {""};
  size_t at = 0;
  while (at < entry.size()) {
    const size_t open = entry.find('[', at);
    const std::string plain = entry.substr(at, open == std::string::npos ? open : open - at);
    if (plain.find(']') != std::string::npos)
      return false;
    for (std::string& name : names)
      name += plain;
    if (open == std::string::npos)
      break;
    const size_t close = entry.find(']', open);
    if (close == std::string::npos)
      return false;
    std::vector<std::string> texts;
    if (!expand_ranges(entry.substr(open + 1, close - open - 1), &texts) ||
        static_cast<long long>(names.size()) * static_cast<long long>(texts.size()) >
            MOST_SLURM_NAMES)
      return false;
    std::vector<std::string> longer;
    longer.reserve(names.size() * texts.size());
    // Names outside and texts inside make the last part run fastest: rack1-n and rack2-n with 01
    // and 02 give rack1-n01, rack1-n02, rack2-n01, rack2-n02.
    for (const std::string& name : names) {
      for (const std::string& text : texts)
        longer.push_back(name + text);
    }
    names.swap(longer);
    at = close + 1;
  }
  // The first name is empty only for an empty entry, as between the commas of "n1,,n2".
  if (names.front().empty() ||
      static_cast<long long>(nodes->size()) + static_cast<long long>(names.size()) >
          MOST_SLURM_NAMES)
    return false;
  nodes->insert(nodes->end(), names.begin(), names.end());
  return true;
}

}  // namespace

bool expand_hostlist(const std::string& list, std::vector<std::string>* nodes) {
  std::vector<std::string> all;
  size_t start = 0;
  int depth = 0;
  // One step past the end a comma is supplied, which closes the last entry. It also makes an empty
  // list one empty entry, which expand_entry refuses. Commas inside brackets are left for
  // expand_ranges.
  for (size_t i = 0; i <= list.size(); ++i) {
    const char c = i < list.size() ? list[i] : ',';
    if (c == '[' && ++depth > 1)
      return false;
    if (c == ']' && --depth < 0)
      return false;
    if (c == ',' && depth == 0) {
      if (!expand_entry(list.substr(start, i - start), &all))
        return false;
      start = i + 1;
    }
  }
  if (depth != 0)
    return false;
  nodes->swap(all);
  return true;
}

bool parse_tasks_per_node(const std::string& text, std::vector<int>* counts) {
  std::vector<int> all;
  long long total = 0;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? comma : comma - start);
    const size_t open = item.find('(');
    long long tasks = 0, times = 1;
    if (!read_number(item.substr(0, open), &tasks))
      return false;
    if (open != std::string::npos) {
      // In "4(x2)" the bracket is at 1 and the size is 5, the least allowed; the digits start at 3
      // and are 5 - 1 - 3 = 1 long. "4(x)" is one character short.
      if (item.size() < open + 4 || item.compare(open, 2, "(x") != 0 || item.back() != ')' ||
          !read_number(item.substr(open + 2, item.size() - open - 3), &times) || times == 0)
        return false;
    }
    total += tasks * times;
    // Tasks and entries are bounded separately, since "0(x5)" adds five entries and no task.
    if (total > MOST_SLURM_NAMES || static_cast<long long>(all.size()) + times > MOST_SLURM_NAMES)
      return false;
    all.insert(all.end(), static_cast<size_t>(times), static_cast<int>(tasks));
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  counts->swap(all);
  return true;
}

std::vector<std::string> places_round_robin(const std::vector<std::string>& nodes,
                                            const std::vector<int>& counts) {
  std::vector<std::string> places;
  int rounds = 0;
  for (int count : counts)
    rounds = count > rounds ? count : rounds;
  // A node drops out once its count is used up: counts 4, 1, 2 give n1 n2 n3, then n1 n3, then n1
  // twice.
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < nodes.size() && i < counts.size(); ++i) {
      if (counts[i] > round)
        places.push_back(nodes[i]);
    }
  }
  return places;
}

long long slurm_steps(long long new_jobs, long long classic_jobs, long long nodes) {
  return NEW_JOB_STEPS * new_jobs + CLASSIC_JOB_STEPS * classic_jobs +
         CLEANUP_STEPS_PER_NODE * nodes;
}

bool parse_max_step_count(const std::string& config, long long* count) {
  const std::string name = "MaxStepCount";
  size_t line = 0;
  while (line < config.size()) {
    size_t end = config.find('\n', line);
    if (end == std::string::npos)
      end = config.size();
    // The name must start the line, so an indented line is passed over, and only spaces may stand
    // between it and the equals sign, which rules out longer names.
    if (config.compare(line, name.size(), name) == 0) {
      size_t at = line + name.size();
      while (at < end && config[at] == ' ')
        ++at;
      if (at < end && config[at] == '=') {
        ++at;
        while (at < end && config[at] == ' ')
          ++at;
        size_t digits_end = at;
        while (digits_end < end && is_digit(config[digits_end]))
          ++digits_end;
        std::string rest = config.substr(digits_end, end - digits_end);
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r'))
          rest.pop_back();
        // A line whose value is no plain number does not end the search, and *count is written
        // only on success.
        if (rest.empty() && read_number(config.substr(at, digits_end - at), count))
          return true;
      }
    }
    line = end + 1;
  }
  return false;
}
