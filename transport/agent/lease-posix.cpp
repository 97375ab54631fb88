#include "agent/lease.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/descriptor.h"

namespace {

// The file's bytes, up to a bound: a lease file is small.
std::string read_whole(int fd) {
  std::string bytes;
  char buffer[4096];
  if (lseek(fd, 0, SEEK_SET) != 0)
    return bytes;
  while (bytes.size() < 65536) {
    const long n = read_some(fd, buffer, sizeof buffer);
    if (n <= 0)
      break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

// Field 22 of /proc/PID/stat, the start time in clock ticks since boot; "" when
// there is no such process.
std::string process_start(const std::string& pid) {
  const std::string path = "/proc/" + pid + "/stat";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return "";
  const std::string stat = read_whole(fd);
  close(fd);
  const size_t paren = stat.rfind(')');
  if (paren == std::string::npos)
    return "";
  // After ") " come field 3 on, one space apart.
  size_t at = paren + 2;
  for (int field = 3; field < 22; ++field) {
    at = stat.find(' ', at);
    if (at == std::string::npos)
      return "";
    ++at;
  }
  return stat.substr(at, stat.find(' ', at) - at);
}

int open_lease_file(const std::string& folder, int* error, std::string* what) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = errno;
    *what = "cannot make the lease folder " + folder;
    return -1;
  }
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info;
  if (dir < 0 || fstat(dir, &info) != 0 || info.st_uid != getuid() || (info.st_mode & 077) != 0) {
    *error = dir < 0 ? errno : 0;
    *what = "the lease folder " + folder + " is not the user's own";
    if (dir >= 0)
      close(dir);
    return -1;
  }
  const int fd = openat(dir, "lease", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  *error = errno;
  close(dir);
  if (fd < 0)
    *what = "cannot open the lease file in " + folder;
  return fd;
}

bool write_lease(int fd, const master_identity& master) {
  lease_record record;
  record.master = master;
  record.agent_pid = std::to_string(getpid());
  record.agent_start = process_start("self");
  const std::string bytes = encode_lease(record);
  return ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0 &&
         write_all(fd, bytes.data(), bytes.size());
}

}  // namespace

master_identity this_agent() {
  master_identity me;
  utsname names;
  if (uname(&names) == 0)
    me.machine = names.nodename;
  const int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    me.boot = read_whole(fd);
    close(fd);
    while (!me.boot.empty() && me.boot.back() == '\n')
      me.boot.pop_back();
  }
  me.pid = std::to_string(getpid());
  me.start = process_start("self");
  return me;
}

std::string lease_folder() {
  const char* set = getenv("TASKVANE_AGENT_LEASES");  // NOLINT(concurrency-mt-unsafe)
  if (set != nullptr && *set != '\0')
    return set;
  return "/tmp/taskvane-agent-" + std::to_string(getuid());
}

lease_result take_lease(const std::string& folder, const master_identity& master,
                        lease_handle* lease, lease_record* holder, int* error, std::string* what) {
  const int fd = open_lease_file(folder, error, what);
  if (fd < 0)
    return lease_result::FAILED;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    if (!write_lease(fd, master)) {
      *error = errno;
      *what = "cannot write the lease file in " + folder;
      close(fd);
      return lease_result::FAILED;
    }
    lease->fd = fd;
    return lease_result::TAKEN;
  }
  const int lock_error = errno;
  const std::string bytes = read_whole(fd);
  close(fd);
  if (lock_error != EWOULDBLOCK) {
    *error = lock_error;
    *what = "cannot lock the lease file in " + folder;
    return lease_result::FAILED;
  }
  // A holder that has not written its record yet is named by nothing.
  *holder = lease_record{};
  decode_lease(bytes, holder);
  return same_master(holder->master, master) ? lease_result::SHARED : lease_result::HELD;
}

lease_result take_over_lease(const std::string& folder, const master_identity& expected,
                             const master_identity& master, lease_handle* lease,
                             lease_record* holder, int* error, std::string* what) {
  const double start = monotonic_now();
  bool termed = false, killed = false;
  const timespec pause{0, 20L * 1000 * 1000};
  for (;;) {
    const lease_result result = take_lease(folder, master, lease, holder, error, what);
    if (result != lease_result::HELD || !same_master(holder->master, expected))
      return result;
    // Only the agent the record names, while it still runs under its pid.
    const bool alive =
        !holder->agent_pid.empty() && holder->agent_start == process_start(holder->agent_pid);
    const double waited = monotonic_now() - start;
    const pid_t pid = static_cast<pid_t>(atol(holder->agent_pid.c_str()));
    if (alive && pid > 0 && !termed) {
      kill(pid, SIGTERM);
      termed = true;
    } else if (alive && pid > 0 && !killed && waited > 4.0) {
      kill(pid, SIGKILL);
      killed = true;
    }
    if (waited > 6.0)
      return lease_result::HELD;
    nanosleep(&pause, nullptr);
  }
}
