#include "platform/command_record.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/text_file.h"

namespace {

constexpr size_t SLOT_BYTES = RECORD_SLOT_BYTES;
constexpr size_t HEADER_BYTES = RECORD_HEADER_BYTES;
// Slots never straddle a page, so a slot is written whole or not at all.
static_assert(HEADER_BYTES % SLOT_BYTES == 0 && 4096 % SLOT_BYTES == 0, "slots share no page");
constexpr char SLOT_FORMAT[] = "%11ld %19llu\n";
constexpr char FIRST_LINE[] = "taskvane commands 2\n";
// The most of a machine's, boot's or pid space's name that is kept, before its
// escaping: the header has room for all three escaped whole.
constexpr size_t MOST_NAME_BYTES = 64;
static_assert(sizeof FIRST_LINE + 48 + 3 * (16 + 3 * MOST_NAME_BYTES) < HEADER_BYTES,
              "the header's lines fit");

// What a stop gives a command to end before it is forced (process-posix.cpp), and
// how long the forced ones may take to go.
constexpr int GRACE_MS = 3000;
constexpr int FORCED_MS = 1000;

// A process's environment larger than this is not read for the marker.
constexpr size_t MOST_ENVIRONMENT_BYTES = size_t{1} << 20;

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

std::string slot_text(long group, unsigned long long started) {
  char text[SLOT_BYTES + 1];
  snprintf(text, sizeof text, SLOT_FORMAT, group, started);
  return text;
}

bool write_slot(int fd, int slot, long group, unsigned long long started) {
  const std::string text = slot_text(group, started);
  const off_t at = static_cast<off_t>(HEADER_BYTES + SLOT_BYTES * static_cast<size_t>(slot));
  ssize_t n;
  while ((n = pwrite(fd, text.data(), SLOT_BYTES, at)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(SLOT_BYTES);
}

// A name as the header holds it: one word of printable ASCII.
std::string escaped_name(const std::string& name) {
  std::string out;
  for (size_t k = 0; k < name.size() && k < MOST_NAME_BYTES; ++k) {
    const unsigned char c = static_cast<unsigned char>(name[k]);
    if (c > ' ' && c <= '~' && c != '%') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out.empty() ? "-" : out;
}

std::string header_text(long master, unsigned long long started, const std::string& machine,
                        const std::string& boot, const std::string& pids) {
  std::string text = FIRST_LINE;
  text += "master " + std::to_string(master) + " started " + std::to_string(started) + "\n";
  text += "machine " + machine + "\nboot " + boot + "\npids " + pids + "\n";
  if (text.size() < HEADER_BYTES)
    text.append(HEADER_BYTES - 1 - text.size(), ' ');
  return text + "\n";
}

// The rest of line LINE of TEXT after PREFIX, which it must begin with.
bool field_after(const std::string& text, size_t line, const char* prefix, std::string* field) {
  size_t at = 0;
  for (size_t k = 0; k < line; ++k) {
    at = text.find('\n', at);
    if (at == std::string::npos)
      return false;
    ++at;
  }
  const size_t end = text.find('\n', at);
  const size_t length = strlen(prefix);
  if (end == std::string::npos || text.compare(at, length, prefix) != 0)
    return false;
  *field = text.substr(at + length, end - at - length);
  return true;
}

// A whole number of digits alone, no sign, no leading zero.
bool number_of(const std::string& text, unsigned long long most, unsigned long long* number) {
  if (text.empty() || text.size() > 20 || (text[0] == '0' && text.size() > 1))
    return false;
  unsigned long long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || n > (most - static_cast<unsigned>(c - '0')) / 10)
      return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  *number = n;
  return true;
}

// Reads the header as header_text writes it, byte for byte, or not at all.
bool parse_header(const std::string& bytes, command_record* record) {
  std::string master, machine, boot, pids;
  if (bytes.compare(0, strlen(FIRST_LINE), FIRST_LINE) != 0 ||
      !field_after(bytes, 1, "master ", &master) || !field_after(bytes, 2, "machine ", &machine) ||
      !field_after(bytes, 3, "boot ", &boot) || !field_after(bytes, 4, "pids ", &pids))
    return false;
  const size_t space = master.find(" started ");
  unsigned long long pid = 0, start = 0;
  if (space == std::string::npos || !number_of(master.substr(0, space), 0x7fffffff, &pid) ||
      !number_of(master.substr(space + 9), ~0ULL, &start) || pid < 1 || machine.empty() ||
      boot.empty() || pids.empty())
    return false;
  if (header_text(static_cast<long>(pid), start, machine, boot, pids) !=
      bytes.substr(0, HEADER_BYTES))
    return false;
  record->master_pid = static_cast<int>(pid);
  record->master_started = start;
  record->machine = machine;
  record->boot = boot;
  record->pids = pids;
  return true;
}

// Reads a slot as write_slot writes it, byte for byte, or not at all: a free one
// is group 0.
bool parse_slot(const std::string& slot, recorded_command* command) {
  long group = 0;
  unsigned long long started = 0;
  if (sscanf(slot.c_str(), "%ld %llu", &group, &started) != 2 || slot_text(group, started) != slot)
    return false;
  const bool free = group == 0 && started == 0;
  if (!free && (group <= 1 || started == 0))
    return false;
  command->group = group;
  command->started = started;
  return true;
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

// A process in GROUP that has not ended, 0 when none: kill(-GROUP, 0) alone counts
// the ended ones that nobody has waited for yet, which the killed master's were.
long live_process_in(long group) {
  if (kill(static_cast<pid_t>(-group), 0) != 0)
    return 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr)
    return group;
  long found = 0;
  while (found == 0) {
    // The stream is this call's own: readdir is safe on a stream of one thread.
    const dirent* entry = readdir(proc);  // NOLINT(concurrency-mt-unsafe)
    if (entry == nullptr)
      break;
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
      continue;
    char path[300];
    snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
    process_stat stat;
    if (read_process_stat(path, &stat) && stat.group == group && stat.state != 'Z')
      found = atol(entry->d_name);
  }
  closedir(proc);
  return found;
}

// The recorded group's first live process: its leader while that runs as
// recorded, else one left in its group; 0 when the group is gone or is someone
// else's (its leader's pid taken by a process that started at another time).
long first_live_process(const recorded_command& command) {
  process_stat stat;
  if (stat_of(command.group, &stat) && stat.state != 'Z')
    return stat.started == command.started && stat.group == command.group ? command.group : 0;
  return live_process_in(command.group);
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

// The first line of a small file of /proc, without its line break.
std::string first_line_of(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return "";
  char text[MOST_NAME_BYTES + 1];
  ssize_t n;
  while ((n = read(fd, text, MOST_NAME_BYTES)) < 0 && errno == EINTR) {
  }
  close(fd);
  if (n <= 0)
    return "";
  std::string line(text, static_cast<size_t>(n));
  return line.substr(0, line.find('\n'));
}

// What PATH is, looked at without following a link, as read_command_record says
// it (RECORD: a regular file of a size a record may have). Its size first: a file
// of any size could have been left here, and nothing of a larger one is read.
record_read kind_of_record_file(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0)
    return errno == ENOENT ? record_read::NONE : record_read::UNREADABLE;
  if (S_ISLNK(info.st_mode))
    return record_read::UNREADABLE;
  if (!S_ISREG(info.st_mode) || info.st_size > static_cast<off_t>(RECORD_MOST_BYTES))
    return record_read::NOT_A_RECORD;
  return record_read::RECORD;
}

}  // namespace

bool group_has_live_process(long group) {
  return live_process_in(group) != 0;
}

bool process_start_time(long pid, unsigned long long* started) {
  process_stat stat;
  if (!stat_of(pid, &stat))
    return false;
  *started = stat.started;
  return true;
}

std::string this_machine() {
  utsname names;
  return escaped_name(uname(&names) == 0 ? names.nodename : "");
}

std::string this_boot() {
  return escaped_name(first_line_of("/proc/sys/kernel/random/boot_id"));
}

std::string this_pid_space() {
  char name[MOST_NAME_BYTES + 1];
  const ssize_t n = readlink("/proc/self/ns/pid", name, MOST_NAME_BYTES);
  return escaped_name(n > 0 ? std::string(name, static_cast<size_t>(n)) : "");
}

record_read read_command_record(const std::string& path, command_record* record) {
  *record = command_record{};
  const record_read kind = kind_of_record_file(path);
  if (kind != record_read::RECORD)
    return kind;
  std::string bytes;
  if (!read_small_file(path, RECORD_MOST_BYTES, &bytes)) {
    // Changed since the look: it may have grown past a record, or gone.
    const record_read now = kind_of_record_file(path);
    return now == record_read::RECORD ? record_read::UNREADABLE : now;
  }
  if (bytes.empty())
    return record_read::NONE;
  if (bytes.size() < HEADER_BYTES || !parse_header(bytes, record)) {
    *record = command_record{};
    return record_read::NOT_A_RECORD;
  }
  for (size_t at = HEADER_BYTES; at + SLOT_BYTES <= bytes.size(); at += SLOT_BYTES) {
    recorded_command c;
    if (!parse_slot(bytes.substr(at, SLOT_BYTES), &c)) {
      *record = command_record{};
      return record_read::NOT_A_RECORD;
    }
    if (c.group != 0)
      record->commands.push_back(c);
  }
  return record_read::RECORD;
}

bool master_still_runs(const command_record& record) {
  process_stat stat;
  return record.master_pid > 0 && stat_of(record.master_pid, &stat) && stat.state != 'Z' &&
         stat.started == record.master_started;
}

bool is_still_running(const recorded_command& command) {
  return first_live_process(command) != 0;
}

namespace {

std::string marker_of(long pid, unsigned long long started) {
  return std::string(COMMAND_MARKER_VARIABLE) + "=" + std::to_string(pid) + "." +
         std::to_string(started);
}

// True when the process's environment, as it was started, holds the entry.
bool environment_holds(long pid, const std::string& entry) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/environ", pid);
  std::string bytes;
  if (!read_small_file(path, MOST_ENVIRONMENT_BYTES, &bytes))
    return false;
  const std::string whole = std::string(1, '\0') + entry + '\0';
  return ('\0' + bytes).find(whole) != std::string::npos;
}

// The group leaders with the entry: the shells the master started for its commands.
std::vector<recorded_command> marked_leaders(const std::string& entry) {
  std::vector<recorded_command> found;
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
    if (!read_process_stat(path, &stat) || stat.state == 'Z' || stat.group != atol(name) ||
        stat.group == own_group || !environment_holds(stat.group, entry))
      continue;
    found.push_back(recorded_command{stat.group, stat.started});
  }
  closedir(proc);
  return found;
}

}  // namespace

std::vector<recorded_command> commands_left_by(const command_record& record) {
  std::vector<recorded_command> left;
  if (record.master_pid <= 0)
    return left;
  const std::string entry = marker_of(record.master_pid, record.master_started);
  const long own_group = static_cast<long>(getpgrp());
  for (const recorded_command& command : record.commands) {
    const long first = command.group == own_group ? 0 : first_live_process(command);
    if (first != 0 && environment_holds(first, entry))
      left.push_back(command);
  }
  for (const recorded_command& command : marked_leaders(entry)) {
    bool known = false;
    for (const recorded_command& other : left)
      known = known || other.group == command.group;
    if (!known)
      left.push_back(command);
  }
  return left;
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
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return false;
  // Emptied only once it is known to be a regular file: a device is not touched.
  struct stat info;
  unsigned long long started = 0;
  process_start_time(getpid(), &started);
  const std::string header =
      header_text(getpid(), started, this_machine(), this_boot(), this_pid_space());
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ftruncate(fd, 0) != 0 ||
      pwrite(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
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
  } else if (record.slots < 2 * RECORD_PLACES) {
    slot = record.slots++;
  } else {
    return -1;  // never more than a record may hold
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
