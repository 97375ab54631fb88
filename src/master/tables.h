// The run's tables: the jobs that passed validation and the hosts of the host list.
#pragma once

#include <atomic>
#include <bitset>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "master/run_report.h"

#include "platform/text_file.h"

struct run_log;

constexpr int MAX_JOBS = 250;
constexpr int MAX_HOSTS = 250;

enum class job_state { JOB_WAITING = 0, JOB_READY = 1, JOB_RUNNING = 2, JOB_DONE = 3 };
enum class host_state { HOST_FREE = 0, HOST_BUSY = 1, HOST_INVALID = 2 };
enum class job_mode { MODE_CLASSIC = 0, MODE_NEW = 1 };

// Why the run starts no further job.
enum class stop_cause {
  STOP_NONE = 0,
  STOP_LOCAL_FAULT = 1,  // the master itself could not run a command
  STOP_SIGNAL = 2,       // the operator stopped the run
};

// How a job ended, for the run log.
enum class job_outcome {
  OUTCOME_NOT_RUN = 0,
  OUTCOME_COMPLETED,
  OUTCOME_FAILED,
  OUTCOME_TIMED_OUT
};

// A job may lose its host this often and go back to waiting; the next loss fails it.
constexpr int MAX_JOB_MOVES = 3;

struct job_entry {
  std::string exe_name;
  std::string input_name;
  std::string output_name;
  int host_index = -1;  // the place it was given, -1 exactly while it has none
  job_state state = job_state::JOB_WAITING;
  job_mode mode = job_mode::MODE_CLASSIC;

  int failed_tries = 0;              // tries that failed and were run again
  std::bitset<MAX_HOSTS> failed_on;  // the places of every name a try failed on

  // What the run log records of it.
  job_outcome outcome = job_outcome::OUTCOME_NOT_RUN;
  int moves = 0;                 // times it lost its host and went back to waiting
  int hosts_tried = 0;           // workers started for it
  std::string last_host;         // the host of its last attempt
  double first_command_at = -1;  // Unix time; -1: none yet
  double ended_at = -1;
  bool has_result = false;
  int last_result = 0;      // of the last command it ran
  file_stamp output_stamp;  // its output file once fetched, when it completed
  bool logged = false;

  // Its worker's flag while it runs: set when its host name is given up, which
  // ends the command under way and makes the try a lost one.
  std::atomic<bool>* host_given_up = nullptr;
};

// A host name on which this many jobs in a row could not run their command (126,
// 127 or 255 after a good test copy) is given up.
constexpr int MAX_JOB_FAILURES_IN_ROW = 3;

struct host_entry {
  std::string name;
  host_state state = host_state::HOST_FREE;
  double dropped_at = -1;   // Unix time it became HOST_INVALID in the run; -1: never
  int failures_in_row = 0;  // kept on the first place of a name, for all its places
};

// One try of a job on a place, for the run's picture.
struct try_record {
  int job = -1;
  int place = -1;
  double started_at = 0;  // Unix time
  double ended_at = -1;   // -1 while it runs
  try_outcome outcome = try_outcome::RUNNING;
};

// Set-up fills the tables before any worker exists; the counts, names and modes
// never change afterwards. Once the dispatch loop has begun, table_lock guards every
// job's state, host_index and log fields, every host's state, and the stop.
struct run_tables {
  job_entry job_table[MAX_JOBS];
  int job_count = 0;
  host_entry host_table[MAX_HOSTS];
  int host_count = 0;

  int time_limit = 0;      // seconds a job's commands may take; 0: no limit
  int retries = 0;         // further tries for a job that failed on a valid host
  run_log* log = nullptr;  // the run log, when one was asked for

  double started_at = 0;          // Unix time the run began
  std::vector<try_record> tries;  // every try, in the order they began

  stop_cause stop = stop_cause::STOP_NONE;
  int stop_signal = 0;  // the signal, for STOP_SIGNAL

  std::mutex table_lock;
  std::condition_variable table_changed;  // signalled after every worker update
  unsigned long updates = 0;              // counts those updates
};

// Both return the new entry's index, or -1 when the table is full.
int append_host(run_tables& tables, const std::string& name, host_state state);
int append_job(run_tables& tables, const job_entry& job);

// JOB_DONE without completing.
inline bool job_failed(const job_entry& job) {
  return job.state == job_state::JOB_DONE && job.outcome != job_outcome::OUTCOME_COMPLETED;
}

// The name of the job's place; empty while it has none.
const std::string& host_name_of(const run_tables& tables, const job_entry& job);
// Gives the place to the job: the place is busy, the job ready to start.
void give_place(run_tables& tables, int job_index, int host_index);
// Takes the job's place back: the job gets job_now, the place place_now. An
// invalid place_now gives up every place of the name; a place given up meanwhile
// stays invalid whatever place_now says.
void take_place_back(run_tables& tables, int job_index, job_state job_now, host_state place_now);

// The index of the first entry of that name, or -1.
int first_place_of(const run_tables& tables, const std::string& name);
// Makes every place of the name HOST_INVALID, since they are one machine; jobs given
// one of them and not yet started go back to waiting, and those running on one
// are told to end as lost. Called with table_lock held.
void invalidate_host_name(run_tables& tables, const std::string& name);

// Records that no further job is to be started, and wakes the dispatch loop. A stop by
// signal wins over a fault; otherwise the first cause stays. Takes table_lock.
void stop_run(run_tables& tables, stop_cause cause, int signal);
