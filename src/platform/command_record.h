// The process groups of a master's running commands, kept in a file of the run's
// folder, so that the master that takes the folder after one that was killed can
// end what that one left running: a killed master's commands would otherwise go
// on writing into files the new run has begun anew.
//
// The file holds the master's pid, then one fixed-size slot per command, written
// with one positioned write when the command starts and cleared with another when
// it ends, a free slot used again: no search, and nothing forced to the disk.
// Writes into the page cache outlive a writer killed outright, which is all the
// record is for; after a crash of the whole machine nothing of the run is left.
//
// On Windows nothing is recorded and nothing found: there the master's job
// objects end its commands when it dies, however it dies (process-win32.cpp).
#pragma once

#include <string>
#include <vector>

struct recorded_command {
  long group = 0;                  // the group's id: the pid of its first process
  unsigned long long started = 0;  // that process's start time, as the system counts it
};

struct command_record {
  int master_pid = 0;                      // 0: no record
  unsigned long long master_started = 0;   // the master's start time
  std::vector<recorded_command> commands;  // those recorded as running
};

// Reads the record at PATH. A missing or empty file, or one of another format, is
// no record; false only when the file is there and cannot be read.
bool read_command_record(const std::string& path, command_record* record);

// Whether the recorded group still runs: its first process with the recorded
// start time, or, that one gone, a process still in a group of that id (no pid is
// given out again while a group has it as its id). A process of that pid that
// started at another time is someone else's: its group is not this one.
bool is_still_running(const recorded_command& command);

// The groups whose first process still runs with the environment entry that
// master gave its commands (command_marker): a command whose start the master
// did not live to record, its spawn under way when it was killed, is one.
std::vector<recorded_command> find_marked_commands(const command_record& record);

// The variable of that entry.
constexpr char COMMAND_MARKER_VARIABLE[] = "TASKVANE_MASTER";

// The environment entry this process's commands get once start_command_record
// has made the record ("" before), naming this master and its start time.
const std::string& command_marker();

// Ends those groups as a stop ends the master's own: asks each to end, forces what
// is left after the same grace, and returns once nothing of them runs (or a little
// after forcing them).
void end_recorded_commands(const std::vector<recorded_command>& commands);

// From now on this process's commands are recorded in PATH, made anew (a symbolic
// link fails). False when it cannot be written; nothing is recorded then.
bool start_command_record(const std::string& path);

// run_command's part: records the group of a command just started (its first
// process, GROUP). The slot to clear, or -1 when no record is kept.
int record_command_start(long group);
// Clears what record_command_start returned; -1 does nothing.
void record_command_end(int slot);

// The start time of process PID as read_command_record gives it; false when there
// is no such process.
bool process_start_time(long pid, unsigned long long* started);
