// Windows: the commands write straight to the master's standard error. The
// console there has no pipes of this kind to read with one thread; the status
// line may meet a command's line as before.
#include "platform/error_pipes.h"

struct error_pipe {};

bool start_error_pipes(int, shown_line_of) {
  return false;
}

void stop_error_pipes() {}

std::shared_ptr<error_pipe> open_error_pipe(int* write_end) {
  *write_end = -1;
  return nullptr;
}

void note_command_stop(error_pipe*, command_stop) {}

void note_all_commands_stopped() {}

void end_error_pipe(const std::shared_ptr<error_pipe>&) {}
