// The host list as set-up and the watch read it: every word takes a place, an
// allowed name's or not, up to the run's place limit; the word past the limit
// ends the list, and it and the words after it are not read.
#pragma once

#include <string>
#include <vector>

#include "platform/word_reader.h"

enum class host_word {
  ALLOWED,      // a name that takes a place
  NOT_ALLOWED,  // it takes a place too, one never used
  PAST_LIMIT,   // the first word past the limit: the list ends at it
  END,
  READ_ERROR,
};

struct host_list_reader {
  word_reader* reader = nullptr;
  // The names in place of the reader's, when given: a Slurm allocation's places.
  const std::vector<std::string>* names = nullptr;
  size_t next_name = 0;
  int max_places = 0;
  int taken = 0;       // words that took a place
  bool ended = false;  // nothing further is read
  bool read_error = false;
};

// Reads the next word into *name and says what it is; END once the list has
// ended, whichever way.
host_word next_host_word(host_list_reader& list, std::string* name);

// The console's lines for a name that is not allowed and for the word past the
// limit.
std::string not_allowed_line(const std::string& name);
std::string past_limit_line(int max_places, const std::string& name);
