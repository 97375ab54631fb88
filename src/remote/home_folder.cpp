#include "remote/home_folder.h"

#include "common/shown.h"
#include "platform/console.h"
#include "platform/current_folder.h"
#include "platform/process.h"

namespace {

// An adapter answers at once; a program that takes the option for something else
// (a copy, a login) is not waited for long.
constexpr double PROBE_SECONDS = 30;

void report(const std::string& what) {
  console_write("*** ERROR in main() - " + what + " \n");
}

}  // namespace

bool honours_home(int status, const std::string& output) {
  const std::string answer = ADAPTER_PROBE_ANSWER;
  return status == 0 && (output == answer || output == answer + "\n" || output == answer + "\r\n");
}

bool commands_read_current_folder() {
  std::string folder;
  if (!current_folder(&folder)) {
    report("unable to tell the path of the current folder");
    return false;
  }
  if (!interpreter_takes_folder(folder)) {
    report("the current folder " + shown(folder) +
           " is a UNC path, where cmd.exe cannot run commands; map it to a drive and cd there");
    return false;
  }
  if (is_taskvane_folder(folder))
    return true;
  // Through the shell and the PATH the commands get: the rcp asked is theirs.
  std::string output;
  if (honours_home(run_command_for_output(ADAPTER_PROBE_LINE, PROBE_SECONDS, &output), output))
    return true;
  report(
      "the current folder is not /Taskvane, and the rcp on PATH does not read /Taskvane/ as the "
      "current folder; cd /Taskvane");
  return false;
}
