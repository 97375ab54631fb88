// What a file looked like when it was last seen: plain data that the run's tables
// and log keep, which the platform fills in (stamp_of, platform/file_io.h).
#pragma once

// A file's size and the time it was last written, in nanoseconds since 1970.
struct file_stamp {
  long long bytes = -1;
  long long written_ns = -1;
};
