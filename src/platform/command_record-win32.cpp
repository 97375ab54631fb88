// Nothing is recorded and nothing found: every command of the master runs in a job
// object that ends with everything in it once the master's handle to it goes, which
// the system does when the master dies, however it dies (process-win32.cpp). No
// command of a dead master is left to end.
#include "platform/command_record.h"

record_read read_command_record(const std::string&, command_record* record) {
  *record = command_record{};
  return record_read::NONE;
}

std::string this_machine() {
  return "-";
}

std::string this_boot() {
  return "-";
}

std::string this_pid_space() {
  return "-";
}

bool master_still_runs(const command_record&) {
  return false;
}

bool is_still_running(const recorded_command&) {
  return false;
}

std::vector<recorded_command> commands_left_by(const command_record&) {
  return {};
}

bool group_has_live_process(long) {
  return false;
}

const std::string& command_marker() {
  static const std::string none;
  return none;
}

void end_recorded_commands(const std::vector<recorded_command>&) {}

bool start_command_record(const std::string&) {
  return true;
}

int record_command_start(long) {
  return -1;
}

void record_command_end(int) {}

bool process_start_time(long, unsigned long long*) {
  return false;
}
