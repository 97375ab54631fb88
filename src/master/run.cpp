#include "master/run.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/shown.h"
#include "common/time_text.h"
#include "folder/run_folder.h"
#include "master/dispatch.h"
#include "master/earlier_run.h"
#include "master/host_watch.h"
#include "master/run_log.h"
#include "master/setup.h"
#include "master/slurm_allocation.h"
#include "master/slurm_run.h"
#include "master/summary.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/error_pipes.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "platform/process_limit.h"
#include "platform/replacement_files.h"
#include "platform/stop_signals.h"
#include "platform/text_file.h"
#include "remote/home_folder.h"

namespace {

void stop_on_signal(void* tables, int signal) {
  stop_run(*static_cast<run_tables*>(tables), stop_cause::SIGNAL, signal);
}

// A stop after the run has returned finds no tables to note it in.
struct stop_handler_guard {
  ~stop_handler_guard() { forget_stop_handler(); }
};

void report_error(const std::string& what) {
  console_write("*** ERROR in run() - " + what + " \n");
}

// A list, closed on every way out of the run.
struct list_file {
  int fd = -1;
  ~list_file() { close(); }
  void close() {
    close_descriptor(fd);
    fd = -1;
  }
};

// The status file, closed on every way out; close() says whether everything
// written reached the file.
struct written_file {
  text_writer* file = nullptr;
  ~written_file() {
    if (file)
      close_text_file(file);
  }
  bool close() {
    bool ok = close_text_file(file);
    file = nullptr;
    return ok;
  }
};

// Without them every job would fail with 127, and the hosts would be blamed. Those
// installed with taskvane count: the search goes on there after PATH.
bool utilities_on_path() {
  bool found = true;
  for (const char* utility : {"rcp", "rsh"}) {
    if (!is_on_search_path(utility)) {
      report_error(std::string(utility) + " is not on the PATH");
      found = false;
    }
  }
  return found;
}

// Opens one of the lists ("job list" or "host list"); says so when it cannot.
bool open_list(list_file* list, const char* what, const char* file) {
  list->fd = open_for_reading(file);
  if (list->fd < 0)
    report_error(std::string("unable to open ") + what + " " + file);
  return list->fd >= 0;
}

// Opens the two lists (the job list alone when hosts is nullptr) and creates the
// status file; says what failed.
bool open_run_files(list_file* jobs, list_file* hosts, written_file* status) {
  if (!open_list(jobs, "job list", JOB_LIST_FILE) ||
      (hosts && !open_list(hosts, "host list", HOST_LIST_FILE)))
    return false;
  status->file = create_text_file(STATUS_FILE);
  if (!status->file) {
    report_error(std::string("unable to open status file ") + STATUS_FILE);
    return false;
  }
  return true;
}

// Reads and checks the jobs into the tables and writes their sections. With
// places, those are the hosts, and the host list is not read.
bool set_up(run_tables& tables, list_file& job_list, list_file& host_list, text_writer* status,
            const earlier_run* earlier, const std::vector<std::string>* places, int* jobs_read) {
  word_reader jobs;
  jobs.fd = job_list.fd;
  word_reader hosts;
  hosts.fd = host_list.fd;
  setup_result setup = set_up_run(tables, jobs, hosts, status, run_files(), earlier, places);
  *jobs_read = setup.jobs_read;
  if (setup.result == setup_status::OK)
    return true;
  report_error(setup.result == setup_status::JOB_LIST_READ_ERROR
                   ? std::string("unable to read job list ") + JOB_LIST_FILE
                   : std::string("unable to read host list ") + HOST_LIST_FILE);
  return false;
}

void report_main_error(const std::string& what) {
  console_write("*** ERROR in main() - " + what + " \n");
}

// The failed jobs that halt the run: a share is of the valid jobs, rounded up,
// and at least one.
int halt_after(const halt_rule& halt, int valid_jobs) {
  if (halt.count > 0)
    return halt.count;
  if (halt.percent == 0)
    return 0;
  const long long share = (static_cast<long long>(halt.percent) * valid_jobs + 99) / 100;
  return static_cast<int>(std::max(share, 1LL));
}

// Each place runs a worker thread, and each of its commands a shell, an adapter
// and its ssh (through Slurm, srun and its threads), all counted by the user's
// process limit; a few more for the master's own threads and the shared connections.
long long processes_needed(int places, bool slurm) {
  return (slurm ? 3LL + SRUN_THREADS : 4LL) * places + 64;
}

// A run that would meet the limit half-way fails commands as it goes: it ends at
// once instead, saying what to raise. Descriptors do not grow with the places:
// the commands share the master's console and open nothing of its.
bool room_for_processes(int places, bool slurm) {
  const long long needed = processes_needed(places, slurm);
  long long limit = 0;
  if (make_room_for_processes(needed, &limit) != limit_result::TOO_LOW)
    return true;
  report_main_error(std::to_string(places) + " host places need up to " + std::to_string(needed) +
                    " processes, but the limit on processes is " + std::to_string(limit) +
                    "; raise it with ulimit -u");
  return false;
}

// The log and the report, written through a link, would land wherever it points;
// with another hard link they would change that name's file too. Refused before
// anything runs; their openings follow no link either.
bool own_file_option(const char* role, const std::string& name) {
  const char* link = name.empty() ? nullptr : link_refusal(links_on_path(name));
  if (link)
    report_main_error(std::string("the ") + role + " " + shown(name) + " " + link);
  return !link;
}

// Reads the earlier run's log and checks it against the job list, before any
// file of the run is written: a log that does not belong to this job list changes
// nothing.
bool read_earlier(const std::string& path, int max_jobs, earlier_run* earlier) {
  bool cut_line = false;
  std::string error;
  if (!read_earlier_run(path, earlier, &cut_line, &error)) {
    report_main_error(error);
    return false;
  }
  if (cut_line)
    report_main_error("ignoring the cut last line of " + shown(path));
  // The log is replaced whole as the jobs end: a folder that takes no new file
  // would fail only after the jobs had run.
  if (!can_replace_file(path)) {
    report_main_error("unable to replace log file " + shown(path) +
                      ": no new file can be made beside it");
    return false;
  }
  list_file job_list;
  if (!open_list(&job_list, "job list", JOB_LIST_FILE))
    return false;
  word_reader jobs;
  jobs.fd = job_list.fd;
  std::vector<std::string> outputs;
  if (!valid_job_outputs(jobs, run_files(), max_jobs, &outputs)) {
    report_error(std::string("unable to read job list ") + JOB_LIST_FILE);
    return false;
  }
  if (!matches_job_list(*earlier, path, outputs, &error)) {
    report_main_error(error);
    return false;
  }
  return true;
}

// A master killed while it replaced its log or its report left the new file
// beside it; the folder is this master's now, so only a writer that still runs
// elsewhere keeps one.
void remove_left_new_files(const run_settings& settings) {
  for (const std::string* file : {&settings.log_file, &settings.report_file}) {
    if (!file->empty())
      remove_stale_replacements(*file);
  }
}

// Starts the run log once set-up has shown that it is none of the jobs' files:
// before that it would destroy what it is named after. A resumed log keeps the
// earlier run's lines until their jobs end again.
bool open_log(const run_tables& tables, const run_settings& settings, earlier_run* earlier,
              run_log* log) {
  const std::string& name = settings.log_file;
  if (is_file_of_a_job(tables, name)) {
    report_main_error("the log file " + shown(name) + " is already used by this run");
    return false;
  }
  if (settings.resume) {
    if (resume_run_log(log, name, std::move(earlier->lines)))
      return true;
    report_error("unable to write log file " + shown(name));
    return false;
  }
  if (!create_run_log(log, name)) {
    report_error("unable to open log file " + shown(name));
    return false;
  }
  return true;
}

// Set-up's look-ups of the jobs' names serve no further check once the log and
// the report are checked against them. Let go of here, before the jobs run: a
// million jobs' names take a second to free, which would otherwise come after
// the run's last line, however soon a stop came.
void forget_name_keys(run_tables& tables) {
  std::unordered_set<std::string>().swap(tables.output_keys);
  std::unordered_set<std::string>().swap(tables.file_keys);
}

// Runs the jobs with the views drawn meanwhile. False when a view could not do
// its part, which it said.
bool run_jobs(run_tables& tables, const command_runner& runner, const run_settings& settings,
              const std::vector<run_view>& views, const std::string& started_text,
              host_watch* watch) {
  for (const run_view& view : views) {
    if (view.start)
      view.start(tables, started_text);
  }
  // On a terminal the commands' lines pass the status line by, as the master's own
  // do, and are shown as names are, with their job and host, so that none drives
  // the terminal. The report keeps the last of them for the tries that did not
  // complete; elsewhere their bytes go on as they came.
  const bool through_master = console_error_is_terminal();
  const bool report = !settings.report_file.empty();
  if (through_master || report)
    start_error_pipes(host_count(tables), shown_line, true, !through_master, report);
  dispatch_jobs(tables, runner, watch);
  stop_error_pipes();
  bool done = true;
  for (const run_view& view : views) {
    const std::string failed = view.stop ? view.stop(tables) : std::string();
    if (!failed.empty()) {
      report_error(failed);
      done = false;
    }
  }
  return done;
}

// Logs the jobs that never ran, writes the summary and gives the run's result.
int finish_run(run_tables& tables, run_log* log, written_file& status, const run_settings& settings,
               const std::vector<run_view>& views, bool views_done, int jobs_read) {
  // Jobs that ended have their lines already.
  log_remaining_jobs(tables);
  tables.log = nullptr;
  const bool log_written = !log || close_run_log(log);
  if (!log_written)
    report_error("unable to write log file " + shown(settings.log_file));

  stop_cause stop;
  int stop_signal;
  {
    std::lock_guard<std::mutex> hold(tables.table_lock);
    stop = tables.stop;
    stop_signal = tables.stop_signal;
  }
  if (stop == stop_cause::SIGNAL)
    report_error("stopped by signal " + std::to_string(stop_signal));
  write_summary(tables, status.file);
  const bool status_written = status.close();
  if (!status_written)
    report_error(std::string("unable to write status file ") + STATUS_FILE);
  for (const run_view& view : views) {
    if (view.close)
      view.close(tables);
  }

  if (stop == stop_cause::SIGNAL)
    return 128 + stop_signal;
  if (!status_written || !log_written || !views_done || stop == stop_cause::LOCAL_FAULT ||
      console_lost_output())
    return -1;
  return run_result(tables, jobs_read);
}

// Runs the set-up jobs with their log, and ends with the summary.
int run_and_summarize(run_tables& tables, const command_runner& runner,
                      const run_settings& settings, const std::vector<run_view>& views,
                      earlier_run* earlier, written_file& status, int jobs_read,
                      const std::string& started_text, host_watch* watch) {
  // From here on the status file keeps the job sections whatever happens.
  run_log log;
  const bool logging = !settings.log_file.empty();
  if (logging && !open_log(tables, settings, earlier, &log))
    return -1;
  const std::string& report = settings.report_file;
  if (!report.empty() && is_file_of_a_job(tables, report)) {
    report_main_error("the report file " + shown(report) + " is already used by this run");
    return -1;
  }
  forget_name_keys(tables);

  tables.log = logging ? &log : nullptr;
  const bool views_done = run_jobs(tables, runner, settings, views, started_text,
                                   settings.watch_hosts ? watch : nullptr);
  return finish_run(tables, logging ? &log : nullptr, status, settings, views, views_done,
                    jobs_read);
}

}  // namespace

int run(const command_runner& runner, const run_settings& settings,
        const std::vector<run_view>& views) {
  run_tables tables;
  tables.max_jobs = settings.max_jobs;
  tables.max_places = settings.max_places;
  stop_handler_guard forget_at_end;
  // Before any worker exists, so that every thread leaves the signals to the watcher.
  if (!watch_stop_signals(stop_on_signal, &tables))
    report_error("unable to watch for Ctrl-C; a stopped run ends at once");
  const std::string started_text = time_text();
  console_write("Starting master for remote runs at " + started_text + "... \n");
  console_write("  >>> Ctrl-C to break-out <<< \n");
  if (!own_file_option("log file", settings.log_file) ||
      !own_file_option("report file", settings.report_file) || !utilities_on_path() ||
      !commands_read_current_folder() || !claim_run_folder())
    return -1;
  remove_left_new_files(settings);
  earlier_run earlier;
  if (settings.resume && !read_earlier(settings.log_file, settings.max_jobs, &earlier))
    return -1;

  list_file job_list;
  list_file host_list;
  written_file status;
  // Looked at before set-up reads it, so that a change meanwhile is one.
  host_watch watch;
  if (settings.watch_hosts)
    start_host_watch(&watch, HOST_LIST_FILE);
  if (!open_run_files(&job_list, settings.slurm ? nullptr : &host_list, &status))
    return -1;
  tables.started_at = unix_time_now();
  tables.time_limit = settings.time_limit;
  tables.retries = settings.retries;
  tables.halt = settings.halt;
  int jobs_read = 0;
  if (!set_up(tables, job_list, host_list, status.file, settings.resume ? &earlier : nullptr,
              settings.slurm ? &settings.allocation.places : nullptr, &jobs_read))
    return -1;
  // Whatever made the jobs not valid is only in the status file: the console says
  // where to look, and the run is no success.
  bool stopped;
  {
    std::lock_guard<std::mutex> hold(tables.table_lock);
    stopped = tables.stop != stop_cause::NONE;
  }
  if (job_count(tables) == 0 && !stopped)
    report_error(std::string("no valid job in ") + JOB_LIST_FILE + " (see " + STATUS_FILE + ")");
  // Read whole: held open, Windows would let no one replace or remove them.
  job_list.close();
  host_list.close();
  if (!room_for_processes(host_count(tables), settings.slurm))
    return -1;
  if (settings.slurm && !stopped && !within_step_budget(tables, settings.allocation))
    return -1;
  tables.halt_after = halt_after(settings.halt, job_count(tables));
  const int result = run_and_summarize(tables, runner, settings, views, &earlier, status, jobs_read,
                                       started_text, &watch);
  // Whatever way the run ended, and after a stop too, no node keeps its folder;
  // a stop during set-up came before any command.
  if (settings.slurm && !stopped)
    clean_up_nodes(settings.allocation);
  return result;
}
