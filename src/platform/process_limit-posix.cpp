/*
 * Compares the user's process limit with the number needed and raises only the soft limit, leaving
 * the hard one as it is.
 */
#include "platform/process_limit.h"

#include <sys/resource.h>

limit_result make_room_for_processes(long long needed, long long* limit) {
  struct rlimit now;
  if (getrlimit(RLIMIT_NPROC, &now) != 0)
    return limit_result::ENOUGH;  // nothing to go by: the run finds out as it goes
  const auto at_least = [needed](rlim_t value) {
    return value == RLIM_INFINITY || static_cast<long long>(value) >= needed;
  };
  if (at_least(now.rlim_cur))
    return limit_result::ENOUGH;
  if (!at_least(now.rlim_max)) {
    *limit = static_cast<long long>(now.rlim_max);
    return limit_result::TOO_LOW;
  }
  struct rlimit raised = now;
  raised.rlim_cur = static_cast<rlim_t>(needed);
  // The old soft limit stays in force when the raise is refused, so that is the number reported.
  if (setrlimit(RLIMIT_NPROC, &raised) != 0) {
    *limit = static_cast<long long>(now.rlim_cur);
    return limit_result::TOO_LOW;
  }
  return limit_result::RAISED;
}
