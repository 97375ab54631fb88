// RUN --watch-hosts: the host list read again while the run is on, so that hosts
// can be added to it and drained from it.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_set>

#include "master/tables.h"
#include "platform/file_io.h"

// Jobs that wait with no valid place left wait this long for a place added to
// the list before the run ends.
constexpr double HOST_WAIT_SECONDS = 600;

// What the watch has seen of the list. Of a list applied it keeps no more than
// the table does: the names that are not allowed only as hashes, so that each is
// told once, and the word it was cut at.
struct host_watch {
  std::string path;
  bool seen = false;  // the list could be looked at when last checked
  file_stamp stamp;
  file_identity identity;
  double changed_at = -1;  // monotonic time of a change not yet applied; -1: none
  bool unreadable_told = false;
  bool setup_taken = false;                 // refused holds set-up's names too
  std::unordered_set<std::size_t> refused;  // of the last list applied
  std::string cut_at;                       // "": it was not cut
  double wait_seconds = HOST_WAIT_SECONDS;
};

// Takes the list as set-up read it.
void start_host_watch(host_watch* watch, const std::string& path);

// Looks at the list; a change that has stood for half a second is applied to the
// places: a name with more lines than places gets new places, one with fewer has
// places drained (free ones first, then those whose job came last). The list is
// read as set-up reads it, up to the place limit. Says so on the console. NOW is
// the monotonic time of the look. Called with table_lock held through `lock`;
// drops it to read the list and to write.
void check_host_list(run_tables& tables, host_watch* watch, std::unique_lock<std::mutex>& lock,
                     double now);
