#include "remote/transfer.h"

#include "common/names.h"
#include "common/shown.h"
#include "folder/run_folder.h"
#include "platform/console.h"
#include "platform/error_pipes.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "remote/command_lines.h"
#include "remote/home_folder.h"

int transfer(const std::string& file_name, const std::string& host_name,
             const command_runner& runner) {
  console_write("Transferring file " + shown(file_name) + " to host " + shown(host_name) +
                "... \n");

  // Both names go unquoted into a shell command line, and the file must be one of
  // the run's folder, and not one it holds.
  const std::string* refused = nullptr;
  if (!is_allowed_file_path(file_name) || is_held_run_file(file_name))
    refused = &file_name;
  else if (!is_allowed_host_name(host_name))
    refused = &host_name;
  if (refused) {
    console_write("*** ERROR in transfer() - name " + shown(*refused) + " is not allowed \n");
    return -1;
  }
  if (!is_on_search_path("rcp")) {
    console_write("*** ERROR in transfer() - rcp is not on the PATH \n");
    return -1;
  }
  if (!commands_read_current_folder() || !claim_run_folder())
    return -1;
  // A FIFO or a device would hold the copy for ever or send endless bytes.
  file_identity identity;
  if (!can_open_for_reading(file_name, &identity)) {
    console_write("*** ERROR in transfer() - unable to open file " + shown(file_name) + " \n");
    return -1;
  }
  if (is_held_file(held_file_identities(), identity)) {
    console_write("*** ERROR in transfer() - name " + shown(file_name) + " is not allowed \n");
    return -1;
  }

  // On a terminal rcp's lines are shown as names are, as those of RUN's commands;
  // after a stop its own says why, as no line of the master's does.
  const bool through_master = console_error_is_terminal();
  if (through_master)
    start_error_pipes(1, shown_line, false);
  bool timed_out = false;
  const int status =
      runner(transfer_line(file_name, host_name).text, 0, &timed_out, nullptr, nullptr);
  if (through_master)
    stop_error_pipes();
  if (status != 0) {
    console_write("*** ERROR in transfer() - rcp failed \n");
    return -1;
  }
  console_write("File transfer complete \n");
  return 1;
}
