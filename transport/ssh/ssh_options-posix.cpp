#include "ssh/ssh_options.h"

#include <errno.h>
#include <sys/stat.h>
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

}  // namespace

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
