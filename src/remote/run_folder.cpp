#include "remote/run_folder.h"

#include <string>
#include <vector>

#include "platform/command_record.h"
#include "platform/console.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"

std::vector<std::string> run_files() {
  return {JOB_LIST_FILE, HOST_LIST_FILE, STATUS_FILE, FOLDER_LOCK_FILE, COMMAND_RECORD_FILE};
}

bool is_run_file(const std::string& name) {
  for (const std::string& file : run_files()) {
    if (same_file_name(name, file))
      return true;
  }
  return false;
}

bool is_held_run_file(const std::string& name) {
  return same_file_name(name, FOLDER_LOCK_FILE);
}

bool folder_lock_identity(file_identity* identity) {
  return identity_of(FOLDER_LOCK_FILE, identity);
}

namespace {

// A master killed outright leaves its commands running: they would write into
// outputs that this run begins anew.
bool end_commands_left() {
  command_record earlier;
  if (!read_command_record(COMMAND_RECORD_FILE, &earlier)) {
    console_write(std::string("*** ERROR in main() - unable to read ") + COMMAND_RECORD_FILE +
                  " \n");
    return false;
  }
  std::vector<recorded_command> running;
  for (const recorded_command& command : earlier.commands) {
    if (is_still_running(command))
      running.push_back(command);
  }
  for (const recorded_command& command : find_marked_commands(earlier)) {
    bool known = false;
    for (const recorded_command& other : running)
      known = known || other.group == command.group;
    if (!known)
      running.push_back(command);
  }
  if (!running.empty()) {
    end_recorded_commands(running);
    console_write("*** ERROR in main() - ended " + std::to_string(running.size()) +
                  " commands left by an earlier run (pid " + std::to_string(earlier.master_pid) +
                  ") \n");
  }
  if (!start_command_record(COMMAND_RECORD_FILE)) {
    console_write(std::string("*** ERROR in main() - unable to record commands in ") +
                  COMMAND_RECORD_FILE + " \n");
    return false;
  }
  return true;
}

}  // namespace

bool claim_run_folder() {
  int holder = 0;
  switch (lock_for_life(FOLDER_LOCK_FILE, &holder)) {
    case lock_result::HELD:
      return end_commands_left();
    case lock_result::HELD_BY_OTHER:
      // Two masters would write one status file and each other's outputs.
      console_write("*** ERROR in main() - another run is using this folder (pid " +
                    std::to_string(holder) + ") \n");
      return false;
    case lock_result::FAILED:
      break;
  }
  console_write(std::string("*** ERROR in main() - unable to lock this folder with ") +
                FOLDER_LOCK_FILE + " \n");
  return false;
}
