// RUN --watch-hosts: the host list read again while the run is on, so that hosts
// can be added to it and drained from it.
#pragma once

#include <string>

#include "master/tables.h"
#include "platform/file_io.h"

// What the watch has seen of the list.
struct host_watch {
  std::string path;
  bool seen = false;  // the list could be looked at when last checked
  file_stamp stamp;
  file_identity identity;
  double changed_at = -1;  // monotonic time of a change not yet applied; -1: none
  bool unreadable_told = false;
  std::vector<std::string> refused;  // names not allowed in the last list applied
};

// Takes the list as set-up read it.
void start_host_watch(host_watch* watch, const std::string& path);

// Looks at the list; a change that has stood for half a second is applied to the
// places: a name with more lines than places gets new places, one with fewer has
// places drained (free ones first, then those whose job came last). Says so on
// the console. Called with table_lock held through `lock`; drops it to read.
void check_host_list(run_tables& tables, host_watch* watch, std::unique_lock<std::mutex>& lock);
