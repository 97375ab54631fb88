#include "ssh/ssh_options.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

// ssh appends ".%016llx" while it creates a socket; sun_path holds 107 bytes.
constexpr size_t kMaxControlDir = 107 - 1 - 16 - 17;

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

bool is_plain_path(const std::string& path) {
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '.' || c == '_' || c == '-';
    if (!plain)
      return false;
  }
  return true;
}

}  // namespace

bool multiplexing_wanted(const char* value) {
  if (value == nullptr)
    return true;
  return std::strcmp(value, "0") != 0 && std::strcmp(value, "no") != 0 &&
         std::strcmp(value, "off") != 0;
}

std::string control_dir_path(const char* tmpdir, unsigned uid) {
  std::string leaf = "/taskvane-ssh-" + std::to_string(uid);
  std::string fallback = "/tmp" + leaf;
  if (tmpdir == nullptr || tmpdir[0] != '/')
    return fallback;
  std::string base = tmpdir;
  while (base.size() > 1 && base.back() == '/')
    base.pop_back();
  std::string dir = (base == "/" ? "" : base) + leaf;
  if (!is_plain_path(dir) || dir.size() > kMaxControlDir)
    return fallback;
  return dir;
}

bool make_private_dir(const std::string& dir, unsigned uid) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return false;
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0)
    return false;
  return S_ISDIR(st.st_mode) && (st.st_mode & 07777) == 0700 && st.st_uid == uid;
}

std::string control_socket_name(const std::string& config, const std::string& host) {
  // FNV-1a, 64 bits: stable across runs and builds, and the name need not be secret.
  uint64_t hash = 14695981039346656037ull;
  auto mix = [&hash](unsigned char c) {
    hash ^= c;
    hash *= 1099511628211ull;
  };
  for (unsigned char c : config)
    mix(c);
  mix(0);
  for (unsigned char c : host)
    mix(c);
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::vector<std::string> ssh_argv(const SshSettings& settings, const std::string& host,
                                  const std::vector<std::string>& words) {
  std::vector<std::string> argv = {"ssh"};
  if (!settings.config.empty())
    argv.insert(argv.end(), {"-F", settings.config});
  // Options on the command line win over any configuration file.
  argv.insert(argv.end(), {"-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o",
                           "UpdateHostKeys=no", "-o", "ConnectTimeout=5", "-o",
                           "ServerAliveInterval=10", "-o", "ServerAliveCountMax=3"});
  if (settings.control_dir.empty()) {
    argv.insert(argv.end(), {"-o", "ControlMaster=no", "-o", "ControlPath=none"});
  } else {
    argv.insert(argv.end(), {"-o", "ControlMaster=auto", "-o", "ControlPersist=10s", "-o",
                             "ControlPath=" + settings.control_dir + "/" +
                                 control_socket_name(settings.config, host)});
  }
  // No terminal and no escape character: the bytes pass unchanged.
  argv.insert(argv.end(), {"-T", "-e", "none", "--", host});
  argv.insert(argv.end(), words.begin(), words.end());
  return argv;
}

SshSettings settings_from_environment(const char* tool) {
  SshSettings settings;
  const char* config = environment_value("TASKVANE_SSH_CONFIG");
  if (config != nullptr)
    settings.config = config;
  if (!multiplexing_wanted(environment_value("TASKVANE_SSH_MUX")))
    return settings;
  std::string dir = control_dir_path(environment_value("TMPDIR"), getuid());
  if (make_private_dir(dir, getuid()))
    settings.control_dir = dir;
  else
    std::fprintf(stderr, "%s: no private directory for control sockets; not multiplexing\n", tool);
  return settings;
}
