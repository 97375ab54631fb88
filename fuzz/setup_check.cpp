/*
 * Runs set_up_run on a fuzzed job list and host list in a scratch folder, and compares the outcome
 * with model_run, which works out the same run from the rules. prepare_setup_check has to succeed
 * first: it makes the folder current, fills it with the files that jobs may name and points the
 * standard output at a memory file. check_setup then writes both lists, runs the set-up and
 * compares the lost jobs, the tables, the status file and the console text, in that order.
 * finish_setup_check goes back to the earlier directory and removes the folder.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "checks.h"
#include "master/setup.h"
#include "memory_file.h"
#include "platform/file_io.h"
#include "platform/standard_output.h"
#include "rules_model.h"

namespace {

// Empty until the scratch folder is the current directory, and again once it is removed;
// finish_setup_check does nothing while it is empty.
std::string g_folder;
std::string g_previous;

// The files of the folder the runs are set up in: what a list names that is not
// here cannot be found. "sub" is a folder, which is no file to read either;
// "link" a symbolic link to "p", which may be read but not written through.
std::set<std::string> existing_files() {
  std::set<std::string> files = {"p",     "q",           "in",           "out",
                                 "sub/f", "joblist.txt", "hostlist.txt", "status.txt"};
  // Enough outputs for more valid jobs than the table holds.
  for (int k = 0; k < MAX_JOBS + 10; ++k)
    files.insert("o" + std::to_string(k));
  return files;
}

// The run's own files. An output may not name one of them, but an executable or an input may. The
// same list is handed to set_up_run.
const std::vector<std::string> RUN_FILES = {"joblist.txt", "hostlist.txt", "status.txt"};
// The folder's lock and the command record, which the master holds, are no
// job's files at all.
bool is_held_file(const std::string& name) {
  return name == "taskvane.lock" || name == "taskvane.commands";
}

struct model_job {
  std::string exe, input, output;
  job_mode mode = job_mode::MODE_CLASSIC;
  // Index into the run's hosts, or -1 for a job that found none left and has to wait.
  int host = -1;
};
struct model_host {
  std::string name;
  host_state state;
};

// What set-up should make of the two lists, worked out from the rules alone.
struct model_run_result {
  std::vector<model_job> jobs;
  // Refused names stay in here as HOST_INVALID, so they count towards the limit and shift the
  // indexes of the hosts after them.
  std::vector<model_host> hosts;
  std::string status;
  std::string console;
  // Counts an incomplete job at the end of the list and valid jobs beyond the table's size. Jobs
  // refused for their mode or files are not counted.
  int lost = 0;
};

struct host_words {
  std::vector<std::string> words;
  size_t next = 0;
  // Stays set once the words run out or the table is full, so later calls return at once and the
  // message about too many hosts comes only once.
  bool ended = false;
};

// Takes words until one is an allowed host name, enters it in the given state and returns its
// index, or -1 when the list has ended. For the words "-x" and "h1" the first call enters "-x" as
// invalid at 0, reports it, and returns 1 for "h1".
int take_host(model_run_result* run, host_words* list, host_state state) {
  while (!list->ended) {
    if (list->next == list->words.size()) {
      list->ended = true;
      break;
    }
    const std::string& name = list->words[list->next++];
    // Tested before the name is judged, so the first word past a full table ends the list even
    // when its name is not allowed.
    if (run->hosts.size() == static_cast<size_t>(MAX_HOSTS)) {
      run->console += "*** ERROR in run() - more than 250 hosts: host " + model::shown(name) +
                      " and those after it are not used \n";
      list->ended = true;
      break;
    }
    const bool allowed = model::allowed_host(name);
    run->hosts.push_back({name, allowed ? state : host_state::HOST_INVALID});
    if (!allowed) {
      run->console += "*** ERROR in run() - host name " + model::shown(name) + " is not allowed \n";
      continue;
    }
    return static_cast<int>(run->hosts.size()) - 1;
  }
  return -1;
}

std::string file_line(const char* label, const std::string& name, bool allowed, bool clash,
                      const char* clash_text, const std::set<std::string>& files, bool* found) {
  // "link" is refused as an output, yet found as an executable or an input. The order of the cases
  // matters: a name that is not allowed is reported as such even if it also clashes, and a clash
  // comes before a missing file.
  const bool output = std::string(label) == "Output";
  std::string ending = " found. \n";
  if (!allowed)
    ending = " has a name that is not allowed. \n";
  else if (clash)
    ending = clash_text;
  else if (output && name == "link")
    ending = " is a link. \n";
  else if (files.count(name) == 0 && name != "link")
    ending = " could not be found. \n";
  *found = ending == " found. \n";
  return std::string(label) + " file " + model::shown(name) + ending;
}

model_run_result model_run(const std::string& job_list, const std::string& host_list) {
  // Built on the first call and kept, as the set is the same for every input.
  static const std::set<std::string> files = existing_files();
  model_run_result run;
  const std::vector<std::string> words = model::list_file_words(job_list);
  host_words hosts{model::list_file_words(host_list)};
  for (size_t next = 0; next < words.size(); next += 4) {
    // One to three words are left over: six words make one job and a remainder of two. The
    // remainder gets a console message but no line in the status file.
    if (words.size() - next < 4) {
      run.console +=
          "*** ERROR in run() - job list ends with an incomplete job, which was not run \n";
      ++run.lost;
      break;
    }
    const std::string& mode = words[next];
    model_job job{words[next + 1], words[next + 2], words[next + 3]};
    bool valid = true;
    // Just these three spellings count; "fILE" is not valid.
    if (mode == "file" || mode == "File" || mode == "FILE") {
      run.status += "Mode is classic. \n";
    } else if (mode == "std" || mode == "Std" || mode == "STD") {
      job.mode = job_mode::MODE_NEW;
      run.status += "Mode is new. \n";
    } else {
      run.status += "Mode " + model::shown(mode) + " is not valid. \n";
      // The job is lost already, but its three file lines are still written to the status file.
      valid = false;
    }
    // Looks at accepted jobs only, so a refused job leaves its names free for later ones.
    auto an_output = [&run](const std::string& name) {
      for (const model_job& j : run.jobs)
        if (j.output == name)
          return true;
      return false;
    };
    // An output must be new to the whole run: it may not be this job's executable or input, one of
    // the run's own files, or any file of an accepted job.
    auto used = [&](const std::string& name) {
      if (name == job.exe || name == job.input)
        return true;
      for (const std::string& f : RUN_FILES)
        if (f == name)
          return true;
      for (const model_job& j : run.jobs)
        if (j.exe == name || j.input == name || j.output == name)
          return true;
      return false;
    };
    const char* by_run = " is already used by this run. \n";
    const char* by_job = " is the output of another job. \n";
    auto read_clash = [&](const std::string& name) { return is_held_file(name) ? by_run : by_job; };
    bool found;
    // file_line sets found afresh each time, and valid gathers the three answers, so one bad file
    // does not hide the lines about the others.
    run.status +=
        file_line("Executable", job.exe, model::allowed_program(job.exe),
                  is_held_file(job.exe) || an_output(job.exe), read_clash(job.exe), files, &found);
    valid = valid && found;
    run.status += file_line("Input", job.input, model::allowed_path(job.input),
                            is_held_file(job.input) || an_output(job.input), read_clash(job.input),
                            files, &found);
    valid = valid && found;
    run.status += file_line("Output", job.output, model::allowed_path(job.output),
                            is_held_file(job.output) || used(job.output), by_run, files, &found);
    valid = valid && found;
    // Room is looked at only after the files, so a job too many still gets its full status lines,
    // then "Job was not run" and a console message.
    const bool room = run.jobs.size() < static_cast<size_t>(MAX_JOBS);
    run.status += valid && room ? "Job was run\n\n" : "Job was not run\n\n";
    if (!valid)
      continue;
    if (!room) {
      run.console += "*** ERROR in run() - more than 250 valid jobs: job with outfile " +
                     model::shown(job.output) + " was not run \n";
      ++run.lost;
      continue;
    }
    // Only an accepted job takes a host; a refused one leaves the next host for the job after it.
    // Messages about bad host names therefore come in the order in which jobs ask for hosts.
    job.host = take_host(&run, &hosts, host_state::HOST_BUSY);
    run.jobs.push_back(job);
  }
  // The hosts that no job took are entered as free; take_host does all the work, so the body is
  // empty.
  while (take_host(&run, &hosts, host_state::HOST_FREE) >= 0) {
  }
  return run;
}

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += '\r';
    out += c;
  }
  return out;
}

void put(const std::string& name, const std::string& bytes) {
  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // before anyone opens it.
  std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

std::string slurp(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_console(int fd) {
  std::string text;
  char buffer[4096];
  // Writing left the position at the end, so without this the first read would find nothing.
  lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(n));
  return text;
}

std::string compare(const run_tables& tables, const model_run_result& want) {
  // The counts come first because the loops below index the tables by the model's counts.
  if (job_count(tables) != static_cast<int>(want.jobs.size()))
    return "job count " + std::to_string(job_count(tables)) + ", want " +
           std::to_string(want.jobs.size());
  if (host_count(tables) != static_cast<int>(want.hosts.size()))
    return "host count " + std::to_string(host_count(tables)) + ", want " +
           std::to_string(want.hosts.size());
  for (size_t h = 0; h < want.hosts.size(); ++h) {
    const host_entry& got = tables.places[h];
    if (got.name != want.hosts[h].name || got.state != want.hosts[h].state)
      return "host " + std::to_string(h) + " is " + model::shown(got.name) + " in state " +
             std::to_string(static_cast<int>(got.state)) + ", want " +
             model::shown(want.hosts[h].name) + " in state " +
             std::to_string(static_cast<int>(want.hosts[h].state));
  }
  for (size_t j = 0; j < want.jobs.size(); ++j) {
    const job_entry& got = tables.jobs[j];
    const model_job& job = want.jobs[j];
    const std::string which = "job " + std::to_string(j) + ": ";
    if (got.exe_name != job.exe || got.input_name != job.input || got.output_name != job.output ||
        got.mode != job.mode)
      return which + "other files or mode";
    // A job with a host is ready; one without is waiting, with index -1 and an empty host name.
    if (got.state != (job.host >= 0 ? job_state::JOB_READY : job_state::JOB_WAITING))
      return which + "state " + std::to_string(static_cast<int>(got.state));
    if (got.host_index != job.host)
      return which + "host " + std::to_string(got.host_index) + ", want " +
             std::to_string(job.host);
    if (host_name_of(tables, got) != (job.host >= 0 ? want.hosts[job.host].name : ""))
      return which + "host name " + model::shown(host_name_of(tables, got));
  }
  return "";
}

}  // namespace

bool prepare_setup_check() {
  namespace fs = std::filesystem;
  std::error_code error;
  std::string base = fs::temp_directory_path(error).string();
  if (error)
    return false;
  std::string folder = base + "/taskvane-fuzz-setup.XXXXXX";
  // mkdtemp writes the real name over the X's in place, so folder is right from here on.
  if (mkdtemp(folder.data()) == nullptr)
    return false;
  g_previous = fs::current_path(error).string();
  fs::current_path(folder, error);
  if (error)
    return false;
  g_folder = folder;
  // Has to come before the files, as one of them is "sub/f".
  fs::create_directory("sub");
  fs::create_symlink("p", "link", error);
  for (const std::string& name : existing_files())
    put(name, "x");
  // The console's messages go to a file of ours, to be compared.
  int console = memfd_create("fuzz-console", MFD_CLOEXEC);
  if (console < 0)
    return false;
  standard_output().fd = console;
  return true;
}

void finish_setup_check() {
  if (g_folder.empty())
    return;
  std::error_code error;
  // Leaves the folder before it is removed, so that the process is not left in a directory that is
  // gone.
  std::filesystem::current_path(g_previous, error);
  std::filesystem::remove_all(g_folder, error);
  g_folder.clear();
}

std::string check_setup(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The first NUL splits the input and any later one belongs to the host list. Without a NUL the
  // whole input is the job list and the host list is empty.
  const size_t split = input.find('\0');
  const std::string job_list = input.substr(0, split);
  const std::string host_list = split == std::string::npos ? "" : input.substr(split + 1);
  put("joblist.txt", job_list);
  put("hostlist.txt", host_list);
  const int console = standard_output().fd;
  // One console file serves every input. It is rewound as well as emptied, since writing at the
  // old position would leave a gap of zero bytes in front of the new messages.
  if (ftruncate(console, 0) != 0 || lseek(console, 0, SEEK_SET) != 0)
    return "";

  auto tables = std::make_unique<run_tables>();
  word_reader jobs, hosts;
  jobs.fd = open_for_reading("joblist.txt");
  hosts.fd = open_for_reading("hostlist.txt");
  text_writer* status = create_text_file("status.txt");
  if (jobs.fd < 0 || hosts.fd < 0 || status == nullptr)
    return "the lists or the status file cannot be opened";
  const setup_result outcome = set_up_run(*tables, jobs, hosts, status, RUN_FILES);
  close_text_file(status);
  close_descriptor(jobs.fd);
  close_descriptor(hosts.fd);

  const model_run_result want = model_run(job_list, host_list);
  // Bad words in the lists are reported and passed over, so any pair of lists has to end OK.
  if (outcome.result != setup_status::OK)
    return "set-up did not end OK";
  if (outcome.jobs_lost != want.lost)
    return "jobs lost " + std::to_string(outcome.jobs_lost) + ", want " + std::to_string(want.lost);
  std::string differs = compare(*tables, want);
  if (!differs.empty())
    return differs;
  // The model writes plain line feeds; the real files are expected to have CR LF. Names went
  // through shown(), which escapes line feeds, so crlf() touches only the messages' own line ends.
  if (slurp("status.txt") != crlf(want.status))
    return "the status file differs; want:\n" + want.status;
  if (read_console(console) != crlf(want.console))
    return "the console differs; want:\n" + want.console;
  return "";
}
