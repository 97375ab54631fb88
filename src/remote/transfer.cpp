#include "remote/transfer.h"

#include "common/names.h"
#include "platform/console.h"
#include "platform/process.h"
#include "remote/command_lines.h"

int transfer(const std::string& file_name, const std::string& host_name) {
  console_write("Transferring file " + file_name + " to host " + host_name + "... \n");

  // Both names go unquoted into a shell command line.
  const std::string* refused = nullptr;
  if (!is_allowed_name(file_name, MAX_FILE_NAME))
    refused = &file_name;
  else if (!is_allowed_name(host_name, MAX_HOST_NAME))
    refused = &host_name;
  if (refused) {
    console_write("*** ERROR in transfer() - name " + *refused + " is not allowed \n");
    return -1;
  }

  if (run_command(transfer_line(file_name, host_name)) != 0) {
    console_write("*** ERROR in transfer() - rcp failed \n");
    return -1;
  }
  console_write("File transfer complete \n");
  return 1;
}
