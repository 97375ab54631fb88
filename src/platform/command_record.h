// The process groups of a master's running commands, kept in a file of the run's
// folder, so that the master that takes the folder after one that was killed can
// end what that one left running: a killed master's commands would otherwise go
// on writing into files the new run has begun anew.
//
// The file is text, one line per field or slot. A header of RECORD_HEADER_BYTES:
//   taskvane commands 2
//   master PID started START
//   machine NODENAME
//   boot BOOT_ID
//   pids PID_NAMESPACE
// then spaces and a line break to fill it; the names are written with any byte
// outside '!'..'~', and '%', as %XX. Then one fixed-size slot per command,
// "GROUP START\n" right-aligned in RECORD_SLOT_BYTES (0 0 when free), written with
// one positioned write when the command starts and cleared with another when it
// ends, a free slot used again: no search, and nothing forced to the disk. Writes
// into the page cache outlive a writer killed outright, which is all the record is
// for; after a crash of the whole machine nothing of the run is left.
//
// What is in the file is trusted only as far as the system confirms it: another
// master's commands are ended only once that master is gone, on this machine and
// boot, and only groups that carry its marker (command_marker), so a record that
// was copied, forged or written by a job ends nothing of anyone else.
//
// On Windows nothing is recorded and nothing found: there the master's job
// objects end its commands when it dies, however it dies (process-win32.cpp).
#pragma once

#include <string>
#include <vector>

constexpr size_t RECORD_SLOT_BYTES = 32;
constexpr size_t RECORD_HEADER_BYTES = 1024;
// A place runs one command at a time and frees its slot before its next one, so a
// master of the most places (LARGEST_MAX_HOSTS, master/tables.h) fills no more
// slots than it has places; twice that, so that a record is never taken for a
// forgery for a slot too many. A larger file is no record and is not read.
constexpr int RECORD_PLACES = 4096;
constexpr size_t RECORD_MOST_BYTES = RECORD_HEADER_BYTES + RECORD_SLOT_BYTES * 2 * RECORD_PLACES;

struct recorded_command {
  long group = 0;                  // the group's id: the pid of its first process
  unsigned long long started = 0;  // that process's start time, as the system counts it
};

struct command_record {
  int master_pid = 0;                      // 0: no record
  unsigned long long master_started = 0;   // the master's start time
  std::string machine;                     // its machine's name, as the header has it
  std::string boot;                        // that machine's boot, as the header has it
  std::string pids;                        // the pid namespace its pids are of, likewise
  std::vector<recorded_command> commands;  // those recorded as running
};

enum class record_read {
  NONE,          // no file, or an empty one
  RECORD,        // a record of this format
  NOT_A_RECORD,  // anything else: another format, too large, no regular file
  UNREADABLE,    // there, but it could not be read (a symbolic link among others)
};

// Reads the record at PATH; a file larger than RECORD_MOST_BYTES is not read. A slot cut short
// at the end was being written when its writer failed, and is no command.
record_read read_command_record(const std::string& path, command_record* record);

// This machine, boot and pid namespace as a record's header names them: a record
// of another names pids that mean nothing here (a container's, say).
std::string this_machine();
std::string this_boot();
std::string this_pid_space();

// Whether the record's master still runs: a process of its pid with its start
// time, on this machine and boot, that has not ended.
bool master_still_runs(const command_record& record);

// Whether the recorded group still runs: its first process with the recorded
// start time, or, that one gone, a process still in a group of that id (no pid is
// given out again while a group has it as its id). A process of that pid that
// started at another time is someone else's: its group is not this one.
bool is_still_running(const recorded_command& command);

// What the record's master left running: the recorded groups that still run and
// whose first live process (the leader, else any left in the group) carries the
// environment entry that master gave its commands (command_marker), and the
// groups whose leader carries it, recorded or not: a command whose start the
// master did not live to record, its spawn under way when it was killed, is one.
// Only for a record of this machine and boot whose master is gone.
std::vector<recorded_command> commands_left_by(const command_record& record);

// Whether a process in GROUP has not ended (one that has ended and not been
// waited for does not count).
bool group_has_live_process(long group);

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
// link fails, and so does a file that is no regular file). False when it cannot be
// written; nothing is recorded then.
bool start_command_record(const std::string& path);

// run_command's part: records the group of a command just started (its first
// process, GROUP). The slot to clear, or -1 when no record is kept.
int record_command_start(long group);
// Clears what record_command_start returned; -1 does nothing.
void record_command_end(int slot);

// The start time of process PID as read_command_record gives it; false when there
// is no such process.
bool process_start_time(long pid, unsigned long long* started);
