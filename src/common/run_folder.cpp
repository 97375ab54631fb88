/*
 * Claims the run's folder through its lock file, writing an error line before each refusal, and
 * tests whether a name is that lock file's.
 */
#include "common/run_folder.h"

#include <string>

#include "platform/console.h"
#include "platform/file_lock.h"
#include "platform/text_file.h"

bool is_held_run_file(const std::string& name) {
  return same_file_name(name, FOLDER_LOCK_FILE) || is_one_file(name, FOLDER_LOCK_FILE);
}

bool claim_run_folder() {
  int holder = 0;
  switch (lock_for_life(FOLDER_LOCK_FILE, &holder)) {
    case lock_result::HELD:
      return true;
    case lock_result::HELD_BY_OTHER:
      // Two masters would write one status file and each other's outputs.
      console_write("*** ERROR in main() - another run is using this folder (pid " +
                    std::to_string(holder) + ") \n");
      return false;
    case lock_result::FAILED:
      // Goes on to the message after the switch, which names the lock file; holder is printed only
      // for HELD_BY_OTHER.
      break;
  }
  console_write(std::string("*** ERROR in main() - unable to lock this folder with ") +
                FOLDER_LOCK_FILE + " \n");
  return false;
}
