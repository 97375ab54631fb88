/*
 * Knows the run's own files and takes the folder for one master. The lock comes first; only its
 * holder reads the command record of an earlier master, ends what that one left running and then
 * starts its own record in the same file. The lock and the record are the two files held open, and
 * they can be recognised by name or, for links, by identity.
 */
#include "folder/run_folder.h"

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
  return same_file_name(name, FOLDER_LOCK_FILE) || same_file_name(name, COMMAND_RECORD_FILE);
}

held_files held_file_identities() {
  held_files held;
  for (const char* file : {FOLDER_LOCK_FILE, COMMAND_RECORD_FILE}) {
    // The count grows only when an identity was found, so those found lie together at the front:
    // with no lock file but a record, the record is in slot 0 and count is 1.
    if (identity_of(file, &held.identities[held.count]))
      ++held.count;
  }
  return held;
}

bool is_held_file(const held_files& held, const file_identity& identity) {
  // Slots from count on were not filled in, so they must not be compared.
  for (int k = 0; k < held.count; ++k) {
    if (held.identities[k] == identity)
      return true;
  }
  return false;
}

namespace {

// A master killed outright leaves its commands running: they would write into
// outputs that this run begins anew. Only what the system confirms is ended: the
// file may have been copied with its folder, forged, or be another machine's.
bool end_commands_left() {
  command_record earlier;
  switch (read_command_record(COMMAND_RECORD_FILE, &earlier)) {
    case record_read::UNREADABLE:
      console_write(std::string("*** ERROR in main() - unable to read ") + COMMAND_RECORD_FILE +
                    " \n");
      return false;
    case record_read::NOT_A_RECORD:
      console_write(std::string("*** ERROR in main() - ") + COMMAND_RECORD_FILE +
                    " is not a command record; it is ignored \n");
      // Nothing is ended on the word of such a file, but the claim goes on to start a record, as
      // it does after NONE.
      break;
    case record_read::NONE:
      break;
    case record_read::RECORD:
      // Machine, boot and pid space must all match before any pid of the record is looked up,
      // since the same number could otherwise belong to an unrelated process.
      if (earlier.machine != this_machine() || earlier.boot != this_boot() ||
          earlier.pids != this_pid_space()) {
        // Its pids mean nothing here; a master that ended cleanly left none.
        if (!earlier.commands.empty())
          console_write(std::string("*** ERROR in main() - ") + COMMAND_RECORD_FILE +
                        " was left by a master on another machine or boot; its commands are "
                        "not ended \n");
      } else if (!master_still_runs(earlier)) {
        // Reached only once the earlier master is known to be gone; in a copied folder its
        // commands may still be at work for it.
        const std::vector<recorded_command> left = commands_left_by(earlier);
        if (!left.empty()) {
          end_recorded_commands(left);
          console_write("*** ERROR in main() - ended " + std::to_string(left.size()) +
                        " commands left by an earlier run (pid " +
                        std::to_string(earlier.master_pid) + ") \n");
        }
      }
      break;
  }
  // Must follow the reading above, because both use the same file and the earlier commands are
  // known only from it.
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
      // The claim can still fail here with the lock already taken, when the record cannot be read
      // or started.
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
