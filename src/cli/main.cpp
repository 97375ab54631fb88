#include "cli/dispatch_command.h"
#include "platform/output_buffer.h"

int main(int argc, char** argv) {
  int status = dispatch_command(argc, argv);
  flush_all_output();
  return status;
}
