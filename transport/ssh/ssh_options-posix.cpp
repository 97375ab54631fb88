#include "ssh/ssh_options.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

// NAME's value, read from environ itself: getenv is what the thread-safety check
// flags, and an adapter has one thread.
const char* environment_value(const char* name) {
  size_t length = std::strlen(name);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=')
      return *entry + length + 1;
  }
  return nullptr;
}

constexpr long kPollNs = 10000000;  // 10 ms

std::string socket_path(const SshSettings& settings, const std::string& host) {
  return settings.control_dir + "/" + control_socket_name(settings.config, host);
}

bool socket_there(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

long now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

void pause_poll() {
  struct timespec t = {0, kPollNs};
  nanosleep(&t, nullptr);
}

// How long the first command may take to open the connection: its ssh's connect
// time-out, then authentication.
long open_limit_ms(const SshSettings& settings) {
  return (connect_timeout(settings.silence) + 3) * 1000L;
}

}  // namespace

int claim_shared_connection(const SshSettings& settings, const std::string& host) {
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
  long end = now_ms() + open_limit_ms(settings);
  while (!socket_there(path) && now_ms() < end && flock(lock, LOCK_EX | LOCK_NB) != 0)
    pause_poll();
  close(lock);
  return -1;
}

void hand_over_shared_connection(int lock, const SshSettings& settings, const std::string& host,
                                 long ssh_pid) {
  if (lock < 0)
    return;
  int error = errno;
  std::string path = socket_path(settings, host);
  long end = now_ms() + open_limit_ms(settings);
  // Twice forked, so that nobody waits for the holder; it keeps no descriptor of
  // the command's but the lock, or its reader would wait for it.
  pid_t middle = ssh_pid > 0 ? fork() : -1;
  if (middle == 0) {
    if (fork() != 0)
      _exit(0);
    int null_fd = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd)
      dup2(null_fd, fd);
    long max_fd = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (max_fd > 0 && max_fd < 65536 ? max_fd : 65536); ++fd) {
      if (fd != lock)
        close(fd);
    }
    while (!socket_there(path) && now_ms() < end && kill(static_cast<pid_t>(ssh_pid), 0) == 0)
      pause_poll();
    _exit(0);
  }
  if (middle > 0)
    waitpid(middle, nullptr, 0);
  close(lock);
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

SshSettings settings_from_environment(const char* tool) {
  SshSettings settings;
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
