/*
 * Prepares the console, dispatches the command, then flushes output before returning its status.
 */
#include "cli/dispatch_command.h"
#include "platform/console.h"
#include "platform/output_buffer.h"

int main(int argc, char** argv) {
  prepare_console();
  int status = dispatch_command(argc, argv);
  flush_all_output();
  return status;
}
