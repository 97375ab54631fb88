/*
 * Reports enough room without asking the system, leaving *limit unwritten.
 */
#include "platform/process_limit.h"

limit_result make_room_for_processes(long long, long long*) {
  return limit_result::ENOUGH;
}
