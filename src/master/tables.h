// The run's tables: the jobs that passed validation and the places of the host
// list, with what the dispatch loop looks up kept indexed, so that a change of
// state costs O(log n) whatever the size of the run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/file_stamp.h"

struct run_log;

// What a run holds unless it asks for more.
constexpr int MAX_JOBS = 250;
constexpr int MAX_HOSTS = 250;
// What a run may ask for.
constexpr int LARGEST_MAX_JOBS = 1000000;
constexpr int LARGEST_MAX_HOSTS = 4096;

enum class job_state { JOB_WAITING = 0, JOB_READY = 1, JOB_RUNNING = 2, JOB_DONE = 3 };
enum class host_state { HOST_FREE = 0, HOST_BUSY = 1, HOST_INVALID = 2 };
enum class job_mode { MODE_CLASSIC = 0, MODE_NEW = 1 };

// Why the run starts no further job.
enum class stop_cause {
  NONE = 0,
  LOCAL_FAULT = 1,  // the master itself could not run a command
  SIGNAL = 2,       // the operator stopped the run
  HALT = 3,         // as many jobs failed as the run was told to stand
};

// When a run halts on failed jobs (RUN --halt): after `count` of them, or after
// `percent` of the valid jobs (rounded up); neither: never. `now` stops the
// running jobs too; otherwise they end as they would.
struct halt_rule {
  bool now = false;
  int count = 0;
  int percent = 0;
};

// How a job ended, for the run log.
enum class job_outcome { NOT_RUN = 0, COMPLETED, FAILED, TIMED_OUT };

// How one try ended, for the run's picture. REFUSED: its test copy failed, so the
// host was dropped before the job ran there; LOST: the host went during the job.
enum class try_outcome : unsigned char {
  COMPLETED,
  FAILED,
  TIMED_OUT,
  REFUSED,
  LOST,
  STOPPED,
  RUNNING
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

  int failed_tries = 0;           // tries that failed and were run again
  std::vector<int> failed_names;  // the names (ids, ascending) a try failed on

  // What the run log records of it.
  job_outcome outcome = job_outcome::NOT_RUN;
  int moves = 0;                 // times it lost its host and went back to waiting
  int hosts_tried = 0;           // workers started for it
  std::string last_host;         // the host of its last attempt
  double first_command_at = -1;  // Unix time; -1: none yet
  double ended_at = -1;
  bool has_result = false;
  int last_result = 0;      // of the last command it ran
  file_stamp output_stamp;  // its output file once fetched, when it completed
  bool logged = false;
  // Ended by a stop, a halt or a fault of the master's rather than by its commands:
  // the console and the report call it stopped; status.txt, the log and --halt a
  // failure.
  bool stopped = false;

  // Its worker's flag while it runs, which ends the command under way: set when
  // its host name is given up (the try is a lost one) or a halt stops it.
  std::atomic<bool>* end_now = nullptr;
};

// A host name on which this many jobs in a row could not run their command (126,
// 127 or 255 after a good test copy) is given up.
constexpr int MAX_JOB_FAILURES_IN_ROW = 3;

struct host_entry {
  std::string name;
  int name_id = -1;  // the same for every place of one name
  host_state state = host_state::HOST_FREE;
  int job = -1;             // the job given this place, while it is busy
  unsigned long given = 0;  // when it was given that job, in the order of giving
  double dropped_at = -1;   // Unix time it became HOST_INVALID in the run; -1: never
  bool added = false;       // added while the run was on (RUN --watch-hosts)
  double drained_at = -1;   // Unix time it was drained: it gets no further job; -1: never
};

// One host name, whatever number of places it has.
struct host_name_entry {
  std::string name;
  std::vector<int> places;  // in host-list order
  int valid_places = 0;
  int classic_placed = 0;   // classic jobs ready or running on one of its places
  int failures_in_row = 0;  // jobs in a row the name could not run
};

// One try of a job on a place, for the run's picture.
struct try_record {
  int job = -1;
  int place = -1;
  double started_at = 0;  // Unix time
  double copied_at = -1;  // Unix time its test copy ended; -1: not yet, or never
  double ended_at = -1;   // -1 while it runs
  try_outcome outcome = try_outcome::RUNNING;
  bool ended_job = false;  // the job's last try: it ended the job for good
  int status = 0;          // of the line that ended it, once it has ended
  int error_tail = -1;     // its commands' last error lines in error_tails; -1: none kept
};

// The first this many tries that did not complete, and left error lines, keep the
// last of them (at most 20 lines, 4 KiB): 16 MiB at most, however long the run.
constexpr size_t MAX_ERROR_TAILS = 4096;

// A group of the job list that set-up did not take, for the report: not valid,
// past max_jobs, or cut short at the list's end.
struct untaken_job {
  std::string output_name;  // empty for a cut group
  std::string reason;       // as status.txt or the console says it, names shown()
};
// Set-up keeps this many of them, the first in list order; it counts the rest.
constexpr size_t MAX_UNTAKEN_KEPT = 1000;

// What the dispatch loop looks up, kept in step with every change of state by
// the functions below; nothing else changes a job's or a place's state.
struct dispatch_index {
  std::set<int> waiting_new;      // waiting new-mode jobs that failed on no name
  std::set<int> waiting_classic;  // waiting classic-mode jobs that failed on no name
  std::set<int> waiting_marked;   // waiting jobs that failed on some name
  std::set<int> ready;            // jobs given a place and not yet started
  std::set<int> free_places;      // in host-list order
  std::set<int> classic_free;     // free places of names with no classic job placed
  unsigned long gives = 0;        // places given so far
  int placed = 0;                 // jobs ready or running
  int done = 0;
  int failed = 0;  // done without completing
  int valid_places = 0;
};

// Set-up fills the tables before any worker exists; the counts, names and modes
// never change afterwards. Once the dispatch loop has begun, table_lock guards every
// job's state, host_index and log fields, every place's state, the index and the
// stop.
struct run_tables {
  int max_jobs = MAX_JOBS;     // the limits the run was given
  int max_places = MAX_HOSTS;  // host places, that is lines of the host list
  std::vector<job_entry> jobs;
  std::vector<host_entry> places;
  std::vector<host_name_entry> names;
  std::unordered_map<std::string, int> name_ids;
  // The jobs' file names as the file system compares them (file_name_key), for
  // set-up's checks that no two jobs clash; emptied once the run's own files are
  // checked against them, before the jobs run.
  std::unordered_set<std::string> output_keys;
  std::unordered_set<std::string> file_keys;  // programs, inputs and outputs
  dispatch_index index;

  int time_limit = 0;  // seconds a job's commands may take; 0: no limit
  int retries = 0;     // further tries for a job that failed on a valid host
  halt_rule halt;
  int halt_after = 0;      // failed jobs that halt the run; 0: none do
  run_log* log = nullptr;  // the run log, when one was asked for

  double started_at = 0;          // Unix time the run began
  std::vector<try_record> tries;  // every try, in the order they began
  // try_record::error_tail's, lines ending in "\n"; room for MAX_ERROR_TAILS is
  // made at the first, so that one kept never moves or changes.
  std::vector<std::string> error_tails;
  std::vector<untaken_job> untaken;  // set-up's, at most MAX_UNTAKEN_KEPT
  size_t untaken_count = 0;          // every one

  stop_cause stop = stop_cause::NONE;
  int stop_signal = 0;  // the signal, for stop_cause::SIGNAL

  std::mutex table_lock;
  std::condition_variable table_changed;     // signalled after every worker update
  unsigned long updates = 0;                 // counts those updates
  std::vector<unsigned long> ended_workers;  // the numbers of workers whose job has ended
};

inline int job_count(const run_tables& tables) {
  return static_cast<int>(tables.jobs.size());
}
inline int host_count(const run_tables& tables) {
  return static_cast<int>(tables.places.size());
}

// Both return the new entry's index, or -1 when the table is full (set-up's
// limits). A job is appended waiting; a place free, or invalid for a name that is
// not allowed.
int append_host(run_tables& tables, const std::string& name, host_state state);
int append_job(run_tables& tables, const job_entry& job);

// JOB_DONE without completing.
inline bool job_failed(const job_entry& job) {
  return job.state == job_state::JOB_DONE && job.outcome != job_outcome::COMPLETED;
}

// The name of the job's place; empty while it has none.
const std::string& host_name_of(const run_tables& tables, const job_entry& job);
// Gives the free place to the waiting job: the place is busy, the job ready to start.
void give_place(run_tables& tables, int job_index, int host_index);
// The ready job's worker is about to start.
void mark_running(run_tables& tables, int job_index);
// A waiting job that needs no place: it is done as it stands (set-up, for a job
// that an earlier run completed).
void mark_done(run_tables& tables, int job_index);
// A place added while the run is on: free, at the end of the places. The watched
// list's lines hold the place limit, not the table, which keeps drained places.
int add_place(run_tables& tables, const std::string& name);
// The place gets no further job; a job running on it goes on to its end. It no
// longer counts as valid.
void drain_place(run_tables& tables, int place_index);
// True when a place is valid and not drained: one that a job may still get.
inline bool place_in_use(const host_entry& place) {
  return place.state != host_state::HOST_INVALID && place.drained_at < 0;
}

// Takes the job's place back: the job gets job_now, the place place_now. An
// invalid place_now gives up every place of the name; a place given up meanwhile
// stays invalid whatever place_now says.
void take_place_back(run_tables& tables, int job_index, job_state job_now, host_state place_now);
// Notes that a try of the job failed on that host name, so that it looks for
// another name first. The job is running.
void note_failed_name(run_tables& tables, int job_index, const std::string& name);

// True when a classic-mode job other than `except` is given or runs on a place of
// that name: the classic mode's fixed files on the host serve one job at a time.
bool classic_job_on(const run_tables& tables, int name_id, int except);

// Makes every place of the name HOST_INVALID, since they are one machine; jobs given
// one of them and not yet started go back to waiting, and those running on one
// are told to end as lost. Called with table_lock held.
void invalidate_host_name(run_tables& tables, const std::string& name);

// Records that no further job is to be started, and wakes the dispatch loop. A stop by
// signal wins over a fault; otherwise the first cause stays. Takes table_lock.
void stop_run(run_tables& tables, stop_cause cause, int signal);
