#include "ssh/ssh_options.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/shown.h"
#include "ssh/plink.h"
#include "ssh/plink_session.h"
#include "ssh/ssh_options_os.h"

namespace {

// ssh appends ".%016llx" while it creates a socket; sun_path holds 107 bytes.
constexpr size_t MAX_CONTROL_DIR = 107 - 1 - 16 - 17;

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

bool client_choice(const char* value, ssh_client* client) {
  if (value == nullptr || value[0] == '\0' || std::strcmp(value, "ssh") == 0) {
    *client = ssh_client::OPENSSH;
    return true;
  }
  if (std::strcmp(value, "plink") != 0)
    return false;
  *client = ssh_client::PLINK;
  return true;
}

int silence_seconds(const char* value) {
  if (value == nullptr || value[0] < '0' || value[0] > '9')
    return 15;
  char* end = nullptr;
  long seconds = std::strtol(value, &end, 10);
  if (*end != '\0' || seconds < 3 || seconds > 3600)
    return 15;
  return static_cast<int>(seconds);
}

bool opening_limit(const char* value, int* limit) {
  if (value == nullptr || value[0] == '\0') {
    *limit = 8;
    return true;
  }
  if (value[0] < '0' || value[0] > '9')
    return false;
  char* end = nullptr;
  long n = std::strtol(value, &end, 10);
  if (*end != '\0' || n < 1 || n > 256)
    return false;
  *limit = static_cast<int>(n);
  return true;
}

double open_limit_seconds(const ssh_settings& settings) {
  return connect_timeout(settings.silence) + 3;
}

// Not the host's fault, a queue for the slots: each holder keeps one for at most
// open_limit_seconds, so a wait this long means more places open at once than the
// slots can take in turn. The command then opens without one, as if unlimited.
double slot_wait_seconds(const ssh_settings& settings) {
  return 15 * open_limit_seconds(settings);
}

int connect_timeout(int silence) {
  return std::min(5, std::max(1, silence / 3));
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
  if (!is_plain_path(dir) || dir.size() > MAX_CONTROL_DIR)
    return fallback;
  return dir;
}

uint64_t stable_hash(std::string_view text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string control_socket_name(const std::string& config, const std::string& host) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(stable_hash(config + '\0' + host)));
  return text;
}

std::vector<std::string> ssh_argv(const ssh_settings& settings, const std::string& host,
                                  const std::vector<std::string>& words) {
  std::vector<std::string> argv = {"ssh"};
  if (!settings.config.empty())
    argv.insert(argv.end(), {"-F", settings.config});
  // Options on the command line win over any configuration file.
  // ssh gives a silent connection up after ServerAliveCountMax + 1 intervals; a new
  // connection to the host takes up to ConnectTimeout, which stays within the 5 s the
  // remote guard allows for it.
  int connect = connect_timeout(settings.silence);
  int interval = std::max(1, (settings.silence - connect) / 3);
  argv.insert(argv.end(),
              {"-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o", "UpdateHostKeys=no",
               "-o", "ConnectTimeout=" + std::to_string(connect), "-o",
               "ServerAliveInterval=" + std::to_string(interval), "-o", "ServerAliveCountMax=2"});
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

std::vector<std::string> client_argv(const ssh_settings& settings, const std::string& host,
                                     const std::vector<std::string>& words) {
  if (settings.client == ssh_client::PLINK)
    return plink_argv(settings, host, words, saved_session_port(host));
  return ssh_argv(settings, host, words);
}

const char* client_name(const ssh_settings& settings) {
  return settings.client == ssh_client::PLINK ? "plink" : "ssh";
}

bool settings_from_environment(const char* tool, ssh_settings* settings) {
  *settings = ssh_settings{};
  // Read on Windows too, for its check alone: nothing is limited there
  // (opening-win32.cpp).
  const char* opening = environment_value("TASKVANE_SSH_OPENING");
  if (!opening_limit(opening, &settings->opening)) {
    std::fprintf(stderr,
                 "%s: TASKVANE_SSH_OPENING must be a whole number from 1 to 256, not \"%s\"\n",
                 tool, shown(opening).c_str());
    return false;
  }
  const char* client = environment_value("TASKVANE_SSH_CLIENT");
  if (!client_choice(client, &settings->client)) {
    std::fprintf(stderr, "%s: TASKVANE_SSH_CLIENT must be ssh or plink, not \"%s\"\n", tool,
                 shown(client).c_str());
    return false;
  }
  const char* config = environment_value("TASKVANE_SSH_CONFIG");
  if (config != nullptr)
    settings->config = config;
  settings->silence = silence_seconds(environment_value("TASKVANE_SSH_SILENCE"));
  choose_private_folder(tool, multiplexing_wanted(environment_value("TASKVANE_SSH_MUX")), settings);
  return true;
}
