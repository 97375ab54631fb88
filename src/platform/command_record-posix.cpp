#include "platform/command_record.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

namespace {

// One line of text per slot, so that the file can be read by eye: "PID START\n".
// Slots never straddle a page, so a slot is written whole or not at all.
constexpr size_t SLOT_BYTES = 32;
constexpr char HEADER_FORMAT[] = "taskvane %10d %11llu\n";

// What a stop gives a command to end before it is forced (process-posix.cpp), and
// how long the forced ones may take to go.
constexpr int GRACE_MS = 3000;
constexpr int FORCED_MS = 1000;

// The record this process keeps; fd -1 while none.
struct record_state {
  std::mutex lock;
  // Set under the lock before any command starts; read without it, so that the
  // starts of many threads take the lock once each.
  std::atomic<int> fd{-1};
  std::string marker;  // set before any command starts, read without the lock
  std::vector<int> free_slots;
  int slots = 0;  // slots the file has
};

record_state& the_record() {
  // Never destroyed: commands may still end while the process exits.
  static record_state* state = new record_state;
  return *state;
}

bool write_slot(int fd, int slot, long group, unsigned long long started) {
  char text[SLOT_BYTES + 1];
  snprintf(text, sizeof text, "%11ld %19llu\n", group, started);
  const off_t at = static_cast<off_t>(SLOT_BYTES) * (slot + 1);
  ssize_t n;
  while ((n = pwrite(fd, text, SLOT_BYTES, at)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(SLOT_BYTES);
}

// Fields 3 (state), 5 (process group) and 22 (start time) of /proc/PID/stat.
struct process_stat {
  char state = 0;
  long group = 0;
  unsigned long long started = 0;
};

bool read_process_stat(const char* path, process_stat* stat) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char text[1024];
  ssize_t n;
  while ((n = read(fd, text, sizeof text - 1)) < 0 && errno == EINTR) {
  }
  close(fd);
  if (n <= 0)
    return false;
  text[n] = '\0';
  // The name in parentheses may hold anything, ")" too: the fields follow the last.
  const char* rest = strrchr(text, ')');
  if (rest == nullptr)
    return false;
  int ppid, session;
  return sscanf(rest + 1,
                " %c %d %ld %d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                &stat->state, &ppid, &stat->group, &session, &stat->started) == 5;
}

bool stat_of(long pid, process_stat* stat) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  return read_process_stat(path, stat);
}

// A process in GROUP that has not ended. kill(-GROUP, 0) alone counts the ended
// ones that nobody has waited for yet, which the killed master's were.
bool group_has_live_process(long group) {
  if (kill(static_cast<pid_t>(-group), 0) != 0)
    return false;
  DIR* proc = opendir("/proc");
  if (proc == nullptr)
    return true;
  bool found = false;
  while (!found) {
    // The stream is this call's own: readdir is safe on a stream of one thread.
    const dirent* entry = readdir(proc);  // NOLINT(concurrency-mt-unsafe)
    if (entry == nullptr)
      break;
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
      continue;
    char path[300];
    snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
    process_stat stat;
    found = read_process_stat(path, &stat) && stat.group == group && stat.state != 'Z';
  }
  closedir(proc);
  return found;
}

void pause_ms(long ms) {
  const timespec pause{0, ms * 1000 * 1000};
  nanosleep(&pause, nullptr);
}

// Waits up to MS for every group to go; true when they did.
bool wait_for_groups(const std::vector<recorded_command>& commands, int ms) {
  for (int waited = 0;; waited += 20) {
    bool left = false;
    for (const recorded_command& c : commands)
      left = left || group_has_live_process(c.group);
    if (!left)
      return true;
    if (waited >= ms)
      return false;
    pause_ms(20);
  }
}

}  // namespace

bool process_start_time(long pid, unsigned long long* started) {
  process_stat stat;
  if (!stat_of(pid, &stat))
    return false;
  *started = stat.started;
  return true;
}

bool read_command_record(const std::string& path, command_record* record) {
  *record = command_record{};
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT;
  std::string bytes;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  int master = 0;
  unsigned long long started = 0;
  if (bytes.size() < SLOT_BYTES || sscanf(bytes.c_str(), HEADER_FORMAT, &master, &started) != 2)
    return true;
  record->master_pid = master;
  record->master_started = started;
  // A slot cut short was being written when the writer died: its command had not
  // been recorded yet.
  for (size_t at = SLOT_BYTES; at + SLOT_BYTES <= bytes.size(); at += SLOT_BYTES) {
    recorded_command c;
    const std::string slot = bytes.substr(at, SLOT_BYTES);
    if (sscanf(slot.c_str(), "%ld %llu", &c.group, &c.started) == 2 && c.group > 1)
      record->commands.push_back(c);
  }
  return true;
}

bool is_still_running(const recorded_command& command) {
  process_stat stat;
  if (stat_of(command.group, &stat) && stat.state != 'Z' && stat.started != command.started)
    return false;
  return group_has_live_process(command.group);
}

namespace {

std::string marker_of(long pid, unsigned long long started) {
  return std::string(COMMAND_MARKER_VARIABLE) + "=" + std::to_string(pid) + "." +
         std::to_string(started);
}

// True when the process's environment, as it was started, holds the entry.
bool environment_holds(const char* pid, const std::string& entry) {
  char path[300];
  snprintf(path, sizeof path, "/proc/%s/environ", pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  std::string bytes;
  char buffer[65536];
  ssize_t n;
  while (bytes.size() < (size_t{1} << 20) && (n = read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  const std::string whole = std::string(1, '\0') + entry + '\0';
  return ('\0' + bytes).find(whole) != std::string::npos;
}

}  // namespace

std::vector<recorded_command> find_marked_commands(const command_record& record) {
  std::vector<recorded_command> found;
  if (record.master_pid <= 0)
    return found;
  const std::string entry = marker_of(record.master_pid, record.master_started);
  DIR* proc = opendir("/proc");
  if (proc == nullptr)
    return found;
  const long own_group = static_cast<long>(getpgrp());
  for (;;) {
    // The stream is this call's own: readdir is safe on a stream of one thread.
    const dirent* entry_of_proc = readdir(proc);  // NOLINT(concurrency-mt-unsafe)
    if (entry_of_proc == nullptr)
      break;
    const char* name = entry_of_proc->d_name;
    if (name[0] < '0' || name[0] > '9')
      continue;
    char path[300];
    snprintf(path, sizeof path, "/proc/%s/stat", name);
    process_stat stat;
    // Only a group's first process: the shell the master started for a command.
    if (!read_process_stat(path, &stat) || stat.state == 'Z' || stat.group != atol(name) ||
        stat.group == own_group || !environment_holds(name, entry))
      continue;
    found.push_back(recorded_command{stat.group, stat.started});
  }
  closedir(proc);
  return found;
}

const std::string& command_marker() {
  return the_record().marker;
}

void end_recorded_commands(const std::vector<recorded_command>& commands) {
  for (const recorded_command& c : commands)
    kill(static_cast<pid_t>(-c.group), SIGTERM);
  if (wait_for_groups(commands, GRACE_MS))
    return;
  for (const recorded_command& c : commands)
    kill(static_cast<pid_t>(-c.group), SIGKILL);
  wait_for_groups(commands, FORCED_MS);
}

bool start_command_record(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return false;
  struct stat info;
  char header[SLOT_BYTES + 1];
  unsigned long long started = 0;
  process_start_time(getpid(), &started);
  snprintf(header, sizeof header, HEADER_FORMAT, static_cast<int>(getpid()), started);
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      pwrite(fd, header, SLOT_BYTES, 0) != static_cast<ssize_t>(SLOT_BYTES)) {
    close(fd);
    return false;
  }
  record_state& record = the_record();
  std::lock_guard<std::mutex> hold(record.lock);
  if (record.fd >= 0)
    close(record.fd);
  record.fd = fd;
  record.free_slots.clear();
  record.slots = 0;
  record.marker = marker_of(getpid(), started);
  return true;
}

int record_command_start(long group) {
  record_state& record = the_record();
  // Read before the lock: starts from many threads need not wait for each other.
  unsigned long long started = 0;
  if (record.fd < 0)
    return -1;
  if (!process_start_time(group, &started))
    return -1;  // gone already
  std::lock_guard<std::mutex> hold(record.lock);
  int slot;
  if (!record.free_slots.empty()) {
    slot = record.free_slots.back();
    record.free_slots.pop_back();
  } else {
    slot = record.slots++;
  }
  if (!write_slot(record.fd, slot, group, started)) {
    record.free_slots.push_back(slot);
    return -1;
  }
  return slot;
}

void record_command_end(int slot) {
  if (slot < 0)
    return;
  record_state& record = the_record();
  std::lock_guard<std::mutex> hold(record.lock);
  write_slot(record.fd, slot, 0, 0);
  record.free_slots.push_back(slot);
}
