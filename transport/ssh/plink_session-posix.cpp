#include "ssh/plink_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/descriptor.h"
#include "ssh/plink.h"

extern char** environ;

namespace {

// Read from environ itself, as ssh_options-posix.cpp reads its variables.
const char* environment_value(const char* name) {
  size_t length = std::strlen(name);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=')
      return *entry + length + 1;
  }
  return nullptr;
}

bool exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// PuTTY's own search for its folder (unix/storage.c): PUTTYDIR, then the XDG
// folder when it exists, then ~/.putty.
std::string sessions_dir() {
  if (const char* sessions = environment_value("PUTTYSESSIONS"))
    return sessions;
  if (const char* dir = environment_value("PUTTYDIR"))
    return std::string(dir) + "/sessions";
  // Without HOME, PuTTY would look in the user's home from the password file, which
  // a statically linked adapter cannot read: no session is found.
  const char* home = environment_value("HOME");
  if (home == nullptr)
    return "";
  const std::string base = home;
  const char* xdg = environment_value("XDG_CONFIG_HOME");
  std::string xdg_dir =
      xdg != nullptr && xdg[0] != '\0' ? std::string(xdg) + "/putty" : base + "/.config/putty";
  if (exists(xdg_dir))
    return xdg_dir + "/sessions";
  return base + "/.putty/sessions";
}

}  // namespace

int saved_session_port(const std::string& host) {
  const std::string dir = sessions_dir();
  if (dir.empty())
    return 0;
  const std::string path = dir + "/" + session_file_name(session_name(host));
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  std::string text;
  char buffer[4096];
  long n;
  while (text.size() < size_t{1024} * 1024 && (n = read_some(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(n));
  close_descriptor(fd);
  return session_file_port(text);
}
