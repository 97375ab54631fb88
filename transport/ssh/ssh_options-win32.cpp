#include "ssh/ssh_options.h"

#include <cstdlib>

// Windows' OpenSSH has no connection sharing (ControlMaster): every command opens
// a connection of its own, whatever TASKVANE_SSH_MUX says.
bool make_private_dir(const std::string&, unsigned) {
  return false;
}

int claim_shared_connection(const ssh_settings&, const std::string&) {
  return -1;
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

ssh_settings settings_from_environment(const char*) {
  ssh_settings settings;
  const char* config = std::getenv("TASKVANE_SSH_CONFIG");
  if (config != nullptr)
    settings.config = config;
  settings.silence = silence_seconds(std::getenv("TASKVANE_SSH_SILENCE"));
  return settings;
}
