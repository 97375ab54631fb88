#include "ssh/ssh_options.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/clock.h"

extern char** environ;

namespace {

// NAME's value, read from environ itself: getenv is what the thread-safety check
// flags, and the adapter reads it before any thread of its own starts.
const char* environment_value(const char* name) {
  size_t length = std::strlen(name);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=')
      return *entry + length + 1;
  }
  return nullptr;
}

constexpr long POLL_NS = 10000000;  // 10 ms

std::string socket_path(const ssh_settings& settings, const std::string& host) {
  return settings.control_dir + "/" + control_socket_name(settings.config, host);
}

bool socket_there(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

void pause_poll() {
  struct timespec t = {0, POLL_NS};
  nanosleep(&t, nullptr);
}

// How long the first command may take to open the connection: its ssh's connect
// time-out, then authentication.
double open_limit_seconds(const ssh_settings& settings) {
  return connect_timeout(settings.silence) + 3;
}

// What the thread that hands a name's connection over watches.
struct connection_watch {
  int lock;
  std::string socket;
  double until;
  pid_t ssh;
};

void* watch_connection(void* raw) {
  connection_watch* watch = static_cast<connection_watch*>(raw);
  while (!socket_there(watch->socket) && monotonic_now() < watch->until && kill(watch->ssh, 0) == 0)
    pause_poll();
  close(watch->lock);
  delete watch;
  return nullptr;
}

}  // namespace

int claim_shared_connection(const ssh_settings& settings, const std::string& host) {
  if (settings.control_dir.empty())
    return -1;
  std::string path = socket_path(settings, host);
  if (socket_there(path))
    return -1;
  int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0)
    return -1;
  if (flock(lock, LOCK_EX | LOCK_NB) == 0)
    return lock;
  // Another command opens it: wait for the socket, or for its lock to come free
  // (it gave up, and this command tries on its own).
  const double end = monotonic_now() + open_limit_seconds(settings);
  while (!socket_there(path) && monotonic_now() < end && flock(lock, LOCK_EX | LOCK_NB) != 0)
    pause_poll();
  close(lock);
  return -1;
}

void hand_over_shared_connection(int lock, const ssh_settings& settings, const std::string& host,
                                 long ssh_pid) {
  if (lock < 0)
    return;
  int error = errno;
  // The command goes on at once; a thread of the adapter lets the others go once
  // the connection is open or the first ssh has ended. The adapter lives as long
  // as its ssh, and its end drops the lock in any case.
  auto* watch = new connection_watch{lock, socket_path(settings, host),
                                     monotonic_now() + open_limit_seconds(settings),
                                     static_cast<pid_t>(ssh_pid)};
  // The stop signals stay the main thread's, whose wait they must interrupt.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  pthread_t thread;
  const bool started =
      ssh_pid > 0 && pthread_create(&thread, nullptr, watch_connection, watch) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!started) {
    close(lock);
    delete watch;
  } else {
    pthread_detach(thread);
  }
  errno = error;
}

bool make_private_dir(const std::string& dir, unsigned uid) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return false;
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0)
    return false;
  return S_ISDIR(st.st_mode) && (st.st_mode & 07777) == 0700 && st.st_uid == uid;
}

ssh_settings settings_from_environment(const char* tool) {
  ssh_settings settings;
  const char* config = environment_value("TASKVANE_SSH_CONFIG");
  if (config != nullptr)
    settings.config = config;
  settings.silence = silence_seconds(environment_value("TASKVANE_SSH_SILENCE"));
  if (!multiplexing_wanted(environment_value("TASKVANE_SSH_MUX")))
    return settings;
  std::string dir = control_dir_path(environment_value("TMPDIR"), getuid());
  if (make_private_dir(dir, getuid()))
    settings.control_dir = dir;
  else
    std::fprintf(stderr, "%s: no private directory for control sockets; not multiplexing\n", tool);
  return settings;
}

// Linux takes one argument of up to 128 KiB (MAX_ARG_STRLEN), and the command is
// one argument twice: ssh's last, then the host shell's after -c. Well inside
// that, 64 KiB of text or of most binary files fits; a file whose format would
// not (many NULs, say) goes on standard input.
command_room in_command_room() {
  command_room room;
  room.bytes = 64LL * 1024;
  room.command = size_t{96} * 1024;
  room.raw_bytes = true;
  return room;
}
