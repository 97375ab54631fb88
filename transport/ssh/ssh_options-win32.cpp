#include "ssh/ssh_options.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "common/shown.h"

// Windows' OpenSSH has no connection sharing (ControlMaster): every command opens
// a connection of its own, whatever TASKVANE_SSH_MUX says. plink.exe shares one
// per host name (plink_share.h), its files in upstream_dir.
bool make_private_dir(const std::string&, unsigned) {
  return false;
}

int claim_shared_connection(const ssh_settings&, const std::string&) {
  return -1;
}

bool shared_connection_open(const ssh_settings& settings, const std::string&) {
  return settings.client == ssh_client::PLINK && settings.upstream;
}

void hand_over_shared_connection(int, const ssh_settings&, const std::string&, long) {}

// A command line holds 32767 UTF-16 characters, and ssh.exe's arguments reach it
// through the code page: printable ASCII only, and room for the quoting.
command_room in_command_room() {
  command_room room;
  room.bytes = 16LL * 1024;
  room.command = size_t{24} * 1024;
  room.raw_bytes = false;
  return room;
}

bool settings_from_environment(const char* tool, ssh_settings* settings) {
  *settings = ssh_settings{};
  // Read for its check alone: nothing is limited here (opening-win32.cpp).
  const char* opening = std::getenv("TASKVANE_SSH_OPENING");
  if (!opening_limit(opening, &settings->opening)) {
    std::fprintf(stderr,
                 "%s: TASKVANE_SSH_OPENING must be a whole number from 1 to 256, not \"%s\"\n",
                 tool, shown(opening).c_str());
    return false;
  }
  const char* client = std::getenv("TASKVANE_SSH_CLIENT");
  if (!client_choice(client, &settings->client)) {
    std::fprintf(stderr, "%s: TASKVANE_SSH_CLIENT must be ssh or plink, not \"%s\"\n", tool,
                 shown(client).c_str());
    return false;
  }
  const char* config = std::getenv("TASKVANE_SSH_CONFIG");
  if (config != nullptr)
    settings->config = config;
  settings->silence = silence_seconds(std::getenv("TASKVANE_SSH_SILENCE"));
  if (settings->client == ssh_client::PLINK &&
      multiplexing_wanted(std::getenv("TASKVANE_SSH_MUX"))) {
    // The user's own temporary folder, in the profile that only the user reads.
    char temp[MAX_PATH];
    const DWORD length = GetTempPathA(sizeof temp, temp);
    const std::string dir = std::string(temp, length < sizeof temp ? length : 0) + "taskvane-ssh";
    if (length == 0 || length >= sizeof temp ||
        (!CreateDirectoryA(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS))
      std::fprintf(stderr, "%s: no folder for plink's upstreams; not sharing connections\n", tool);
    else
      settings->control_dir = dir;
  }
  return true;
}
