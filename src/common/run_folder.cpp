#include "common/run_folder.h"

#include <string>

#include "platform/console.h"
#include "platform/file_lock.h"

bool claim_run_folder() {
  int holder = 0;
  switch (lock_for_life(kFolderLockFile, &holder)) {
    case FileLock::HELD:
      return true;
    case FileLock::HELD_BY_OTHER:
      // Two masters would write one status file and each other's outputs.
      console_write("*** ERROR in main() - another run is using this folder (pid " +
                    std::to_string(holder) + ") \n");
      return false;
    case FileLock::FAILED:
      break;
  }
  console_write(std::string("*** ERROR in main() - unable to lock this folder with ") +
                kFolderLockFile + " \n");
  return false;
}
