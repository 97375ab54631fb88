#include "ssh/ssh_options.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "ssh/ssh_options_os.h"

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

const char* environment_value(const char* name) {
  return std::getenv(name);
}

// Nothing limits openings here (opening-win32.cpp): only plink's upstreams have a
// folder.
void choose_private_folder(const char* tool, bool sharing, ssh_settings* settings) {
  if (settings->client != ssh_client::PLINK || !sharing)
    return;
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
