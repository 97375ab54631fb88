#include "ssh/ssh_options.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "ssh/opening.h"
#include "ssh/ssh_options_os.h"

extern char** environ;

// Read from environ itself: getenv is what the thread-safety check flags, and the
// adapter reads it before any thread of its own starts.
const char* environment_value(const char* name) {
  size_t length = std::strlen(name);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=')
      return *entry + length + 1;
  }
  return nullptr;
}

namespace {

constexpr long POLL_MS = 10;

std::string socket_path(const ssh_settings& settings, const std::string& host) {
  return settings.control_dir + "/" + control_socket_name(settings.config, host);
}

bool socket_there(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

int claim_shared_connection(const ssh_settings& settings, const std::string& host) {
  // plink's upstream is claimed before the command starts (plink_share.h).
  if (settings.control_dir.empty() || settings.client == ssh_client::PLINK)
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
  // (it gave up, and this command tries on its own). That command may first wait
  // for an opening slot.
  const double end = monotonic_now() + slot_wait_seconds(settings) + open_limit_seconds(settings);
  while (!socket_there(path) && monotonic_now() < end && flock(lock, LOCK_EX | LOCK_NB) != 0)
    pause_ms(POLL_MS);
  close(lock);
  return -1;
}

bool shared_connection_open(const ssh_settings& settings, const std::string& host) {
  if (settings.client == ssh_client::PLINK)
    return settings.upstream;
  return !settings.control_dir.empty() && socket_there(socket_path(settings, host));
}

void hand_over_shared_connection(int lock, const ssh_settings& settings, const std::string& host,
                                 long ssh_pid) {
  opening_claim claim;
  claim.name_lock = lock;
  hand_over_opening(claim, settings, host, ssh_pid);
}

bool make_private_dir(const std::string& dir, unsigned uid) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return false;
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0)
    return false;
  return S_ISDIR(st.st_mode) && (st.st_mode & 07777) == 0700 && st.st_uid == uid;
}

void choose_private_folder(const char* tool, bool sharing, ssh_settings* settings) {
  // The opening slots live in the same folder, also without sharing.
  std::string dir = control_dir_path(environment_value("TMPDIR"), getuid());
  if (make_private_dir(dir, getuid())) {
    settings->slot_dir = dir;
    if (sharing)
      settings->control_dir = dir;
  } else if (sharing) {
    std::fprintf(stderr, "%s: no private directory for control sockets; not multiplexing\n", tool);
  } else {
    std::fprintf(stderr, "%s: no private directory for its locks; openings not limited\n", tool);
  }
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
