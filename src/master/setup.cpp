#include "master/setup.h"

#include <memory>

#include "common/names.h"
#include "common/shown.h"
#include "folder/run_folder.h"
#include "master/host_list.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace {

// Appends the next usable name of the host list in `state` and returns its index,
// or -1 when the list has no more. Names that are not allowed go into the table
// as HOST_INVALID on the way, so the summary lists them.
int take_host(run_tables& tables, host_list_reader& list, host_state state) {
  std::string name;
  for (;;) {
    const host_word word = next_host_word(list, &name);
    if (word == host_word::END || word == host_word::READ_ERROR)
      return -1;
    if (word == host_word::PAST_LIMIT) {
      console_write(past_limit_line(tables.max_places, name));
      return -1;
    }
    const bool allowed = word == host_word::ALLOWED;
    const int index = append_host(tables, name, allowed ? state : host_state::HOST_INVALID);
    if (allowed)
      return index;
    console_write(not_allowed_line(name));
  }
}

bool is_output_of_a_job(const run_tables& tables, const std::string& name) {
  return tables.output_keys.count(file_name_key(name)) > 0;
}

bool is_used_by_run(const run_tables& tables, const std::string& name,
                    const std::vector<std::string>& taken) {
  for (const std::string& other : taken) {
    if (same_file_name(other, name))
      return true;
  }
  return is_file_of_a_job(tables, name);
}

const char USED_BY_RUN[] = " is already used by this run. \n";

// The identities of the lock and the record, for the links that lead to them.
struct held_lock {
  held_files files = held_file_identities();
  const held_files* known = &files;
};

// For the report; past MAX_UNTAKEN_KEPT only counted, so that a long list of
// bad jobs costs no memory.
void note_untaken(run_tables& tables, const std::string& output_name, const std::string& reason) {
  if (tables.untaken.size() < MAX_UNTAKEN_KEPT)
    tables.untaken.push_back({output_name, reason});
  ++tables.untaken_count;
}

// A stop asked for while the lists are read ends set-up at once.
bool stop_asked(run_tables& tables) {
  std::lock_guard<std::mutex> hold(tables.table_lock);
  return tables.stop != stop_cause::NONE;
}

// A look set-up took is as good as one taken now for so long: a sweep's jobs
// mostly name the program and input of the job before, and each look opens the
// file. What a look promises is the file as it was when set-up looked; it says
// nothing of the file once the job runs, which may be hours after.
constexpr double LOOK_AGAIN_AFTER_SECONDS = 0.1;

// Whether the file can be opened for reading, and its identity: taken from the
// last look at the same name when that is recent, else looked at anew.
bool can_read(const std::string& name, file_look* last, file_identity* identity) {
  if (!last)
    return can_open_for_reading(name, identity);
  const double now = monotonic_now();
  if (last->at >= 0 && now - last->at < LOOK_AGAIN_AFTER_SECONDS && last->name == name) {
    *identity = last->identity;
    return last->found;
  }
  last->found = can_open_for_reading(name, identity);
  last->name = name;
  last->identity = *identity;
  last->at = now;
  return last->found;
}

// One file's line of the job section. `clash` is the line's ending when the name
// is allowed but clashes with another file of the run, or nullptr when it does not;
// `written` is for a file the run writes: a link on its way, or of the file
// itself, ends it (" is reached through a link. "), as more than one hard link does.
// A file that is the held lock or record through a link of either kind ends as used
// by the run.
// The first line that fails goes into *reason too, without its ending blank and
// line break. `last`, when given, is the last look at a file of this label.
bool write_file_line(text_writer* status, const char* label, const std::string& name, bool allowed,
                     const char* clash, const held_files* held, std::string* reason,
                     file_look* last, bool written = false) {
  const std::string head = std::string(label) + " file " + shown(name);
  std::string ending = " found. \n";
  file_identity identity;
  const char* link = nullptr;
  if (!allowed)
    ending = " has a name that is not allowed. \n";
  else if (clash)
    ending = clash;
  else if (written && (link = link_refusal(links_on_path(name))))
    ending = std::string(" ") + link + ". \n";
  else if (!can_read(name, last, &identity))
    ending = " could not be found. \n";
  else if (held && is_held_file(*held, identity))
    ending = USED_BY_RUN;
  if (status)
    text_write(status, head + ending);
  const bool found = ending == " found. \n";
  if (!found && reason && reason->empty())
    *reason = head + ending.substr(0, ending.size() - 2);
  return found;
}

}  // namespace

bool is_file_of_a_job(const run_tables& tables, const std::string& name) {
  return tables.file_keys.count(file_name_key(name)) > 0;
}

bool mode_for_word(const std::string& word, job_mode* mode) {
  if (word == "file" || word == "File" || word == "FILE") {
    *mode = job_mode::MODE_CLASSIC;
    return true;
  }
  if (word == "std" || word == "Std" || word == "STD") {
    *mode = job_mode::MODE_NEW;
    return true;
  }
  return false;
}

bool check_job(const run_tables& tables, const std::string (&words)[4],
               const std::vector<std::string>& run_files, const held_files* held,
               text_writer* status, job_entry* job, std::string* reason, file_looks* looks) {
  const std::string& mode_word = words[0];
  const std::string& exe = words[1];
  const std::string& input = words[2];
  const std::string& output = words[3];

  bool valid = mode_for_word(mode_word, &job->mode);
  if (!valid && reason)
    *reason = "Mode " + shown(mode_word) + " is not valid.";
  if (status) {
    text_write(status, valid ? (job->mode == job_mode::MODE_CLASSIC ? "Mode is classic. \n"
                                                                    : "Mode is new. \n")
                             : "Mode " + shown(mode_word) + " is not valid. \n");
  }

  // All three files are looked at, whatever the mode word was. A file the master
  // holds, read or copied by a job, would be opened and closed under it.
  const char* used_by_run = USED_BY_RUN;
  const char* exe_clash = is_held_run_file(exe)             ? used_by_run
                          : is_output_of_a_job(tables, exe) ? " is the output of another job. \n"
                                                            : nullptr;
  valid = write_file_line(status, "Executable", exe, is_allowed_program_name(exe), exe_clash, held,
                          reason, looks ? &looks->program : nullptr) &&
          valid;

  const char* input_clash = is_held_run_file(input) ? used_by_run
                            : is_output_of_a_job(tables, input)
                                ? " is the output of another job. \n"
                                : nullptr;
  valid = write_file_line(status, "Input", input, is_allowed_file_path(input), input_clash, held,
                          reason, looks ? &looks->input : nullptr) &&
          valid;

  std::vector<std::string> taken = run_files;
  taken.push_back(exe);
  taken.push_back(input);
  const char* output_clash =
      is_used_by_run(tables, output, taken) || is_held_run_file(output) ? used_by_run : nullptr;
  // Written through, a link would write wherever it points, and a hard link
  // would change the file's other names.
  valid = write_file_line(status, "Output", output, is_allowed_file_path(output), output_clash,
                          held, reason, nullptr, true) &&
          valid;

  job->exe_name = exe;
  job->input_name = input;
  job->output_name = output;
  return valid;
}

// Reads the next group of four words; false at the end of the list (an
// incomplete group is counted in *incomplete) or on a read error (*read_error).
bool next_job_words(word_reader& jobs, std::string (&words)[4], bool* incomplete,
                    bool* read_error) {
  int count = 0;
  word_result r = word_result::WORD;
  while (count < 4 && (r = read_word(jobs, &words[count])) == word_result::WORD)
    ++count;
  *read_error = r == word_result::READ_ERROR;
  *incomplete = !*read_error && count > 0 && count < 4;
  return !*read_error && count == 4;
}

bool valid_job_outputs(word_reader& jobs, const std::vector<std::string>& run_files, int max_jobs,
                       std::vector<std::string>* outputs) {
  // A table of its own, for the clash checks against the jobs before.
  auto scratch = std::make_unique<run_tables>();
  scratch->max_jobs = max_jobs;
  std::string words[4];
  bool incomplete = false, read_error = false;
  const held_lock lock;
  file_looks looks;
  while (next_job_words(jobs, words, &incomplete, &read_error)) {
    job_entry job;
    if (check_job(*scratch, words, run_files, lock.known, nullptr, &job, nullptr, &looks) &&
        append_job(*scratch, job) >= 0)
      outputs->push_back(job.output_name);
  }
  return !read_error;
}

setup_result set_up_run(run_tables& tables, word_reader& jobs, word_reader& hosts,
                        text_writer* status, const std::vector<std::string>& run_files,
                        const earlier_run* earlier, const std::vector<std::string>* places) {
  setup_result outcome;
  host_list_reader host_list;
  host_list.reader = &hosts;
  host_list.names = places;
  host_list.max_places = tables.max_places;
  const held_lock lock;
  file_looks looks;

  while (!stop_asked(tables)) {
    std::string words[4];
    bool incomplete = false, read_error = false;
    if (!next_job_words(jobs, words, &incomplete, &read_error)) {
      if (read_error) {
        outcome.result = setup_status::JOB_LIST_READ_ERROR;
        return outcome;
      }
      if (incomplete) {
        console_write(
            "*** ERROR in run() - job list ends with an incomplete job, which was not run \n");
        ++outcome.jobs_lost;
        note_untaken(tables, "", "The job list ends with an incomplete job.");
        ++outcome.jobs_read;
      }
      break;
    }

    ++outcome.jobs_read;
    job_entry job;
    std::string reason;
    bool valid = check_job(tables, words, run_files, lock.known, status, &job, &reason, &looks);
    int index = valid ? append_job(tables, job) : -1;
    text_write(status, index >= 0 ? "Job was run\n" : "Job was not run\n");
    text_write(status, "\n");
    if (!valid) {
      note_untaken(tables, job.output_name, reason);
      continue;
    }
    if (index < 0) {
      console_write("*** ERROR in run() - more than " + std::to_string(tables.max_jobs) +
                    " valid jobs: job with outfile " + shown(job.output_name) + " was not run \n");
      ++outcome.jobs_lost;
      note_untaken(tables, job.output_name,
                   "More than " + std::to_string(tables.max_jobs) + " valid jobs.");
      continue;
    }

    if (earlier && done_in_earlier_run(*earlier, index + 1, job.output_name)) {
      // Its line of the earlier log stands for it; it takes no host.
      job_entry& done = tables.jobs[index];
      mark_done(tables, index);
      done.outcome = job_outcome::COMPLETED;
      done.logged = true;
      console_write("Job with outfile " + shown(job.output_name) +
                    " completed in an earlier run \n");
      continue;
    }
    int host = take_host(tables, host_list, host_state::HOST_BUSY);
    if (host_list.read_error) {
      outcome.result = setup_status::HOST_LIST_READ_ERROR;
      return outcome;
    }
    if (host >= 0)
      give_place(tables, index, host);
  }

  while (take_host(tables, host_list, host_state::HOST_FREE) >= 0) {
  }
  if (host_list.read_error)
    outcome.result = setup_status::HOST_LIST_READ_ERROR;
  // A run interrupted before its first command still keeps the job sections.
  text_flush(status);
  return outcome;
}
