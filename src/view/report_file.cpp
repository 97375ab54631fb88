#include "view/report_file.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "master/run_snapshot.h"
#include "platform/clock.h"
#include "platform/file_io.h"

namespace {

constexpr double DAY_SECONDS = 86400;

// The local time of day, in seconds, at Unix time `at`. The platform gives the
// local time only of now, so now's offset stands for the run's: a change of
// daylight saving time during the run is not followed. -1 when the clock kept
// ticking over a second while it was read.
double local_clock_at(double at) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const double before = std::floor(unix_time_now());
    const local_time local = local_time_now();
    if (std::floor(unix_time_now()) != before)
      continue;
    const double local_day = local.hour * 3600.0 + local.minute * 60.0 + local.second;
    const double clock = std::fmod(at + local_day - std::fmod(before, DAY_SECONDS), DAY_SECONDS);
    return clock < 0 ? clock + DAY_SECONDS : clock;
  }
  return -1;
}

// The kept error lines of a try; empty when none. A kept one never changes.
std::string_view tail_of(const run_tables& tables, const try_record& attempt) {
  if (attempt.error_tail < 0)
    return std::string_view();
  return tables.error_tails[static_cast<size_t>(attempt.error_tail)];
}

std::string_view last_line(std::string_view lines) {
  if (!lines.empty() && lines.back() == '\n')
    lines.remove_suffix(1);
  const size_t at = lines.rfind('\n');
  return at == std::string_view::npos ? lines : lines.substr(at + 1);
}

// Each listed job's error lines: those of its latest try that kept some.
void add_job_errors(const run_tables& tables, const std::vector<try_record>& tries,
                    const std::vector<int>& jobs, run_report* report) {
  for (const try_record& attempt : tries) {
    const std::string_view tail = tail_of(tables, attempt);
    if (tail.empty())
      continue;
    const auto found = std::lower_bound(jobs.begin(), jobs.end(), attempt.job);
    if (found != jobs.end() && *found == attempt.job)
      report->unfinished[static_cast<size_t>(found - jobs.begin())].error_lines = tail;
  }
}

// Why each dropped place was: the last error line of the latest try it refused.
void add_refusals(const run_tables& tables, const std::vector<try_record>& tries,
                  run_report* report) {
  for (const try_record& attempt : tries) {
    const std::string_view tail = tail_of(tables, attempt);
    if (attempt.outcome == try_outcome::REFUSED && !tail.empty() && attempt.place >= 0 &&
        static_cast<size_t>(attempt.place) < report->places.size())
      report->places[static_cast<size_t>(attempt.place)].refusal = last_line(tail);
  }
}

// The jobs that did not complete: those whose last try ended them otherwise, and
// the jobs in *jobs (in a finished run, every one not completed); the first
// REPORT_LISTED_JOBS in job-list order, each with its tries counted and its last
// one's host, status and outcome. *jobs is used up.
void list_unfinished(const run_tables& tables, const std::vector<try_record>& tries,
                     std::vector<int>* not_done, run_report* report) {
  std::vector<int>& jobs = *not_done;
  for (const try_record& attempt : tries) {
    if (attempt.ended_job && attempt.outcome != try_outcome::COMPLETED)
      jobs.push_back(attempt.job);
  }
  std::sort(jobs.begin(), jobs.end());
  jobs.erase(std::unique(jobs.begin(), jobs.end()), jobs.end());
  report->unfinished_count = jobs.size();
  if (jobs.size() > REPORT_LISTED_JOBS)
    jobs.resize(REPORT_LISTED_JOBS);
  report->unfinished.resize(jobs.size());
  std::vector<const try_record*> last(jobs.size(), nullptr);
  for (const try_record& attempt : tries) {
    const auto found = std::lower_bound(jobs.begin(), jobs.end(), attempt.job);
    if (found == jobs.end() || *found != attempt.job)
      continue;
    const size_t row = static_cast<size_t>(found - jobs.begin());
    ++report->unfinished[row].tries;
    last[row] = &attempt;  // the tries stand in the order they began
  }
  for (size_t row = 0; row < jobs.size(); ++row) {
    report_job& job = report->unfinished[row];
    job.output_name = tables.jobs[jobs[row]].output_name;
    if (!last[row])
      continue;
    job.place = last[row]->place;
    job.outcome = last[row]->outcome;
    job.has_status = last[row]->ended_at >= 0;
    job.status = last[row]->status;
  }
  add_job_errors(tables, tries, jobs, report);
}

}  // namespace

run_report report_of(run_tables& tables, const std::string& started_text, bool finished) {
  // Only the last picture looks at every job's state, for those never run.
  snapshot_wants wants;
  wants.places = true;
  wants.tries = true;
  wants.not_done = finished;
  run_snapshot run = take_snapshot(tables, wants);
  const double now = run.now, start = run.started_at;
  const std::vector<try_record>& tries = run.tries;
  run_report report;
  if (run.stop == stop_cause::HALT) {
    report.halted_after = run.halt_after;
    report.halted_now = run.halt_now;
  }
  report.places.reserve(run.place_list.size());
  for (const host_entry& host : run.place_list) {
    report_place place;
    place.name = host.name;
    if (host.state == host_state::HOST_INVALID)
      place.dropped_at = host.dropped_at >= 0 ? host.dropped_at - start : 0;  // 0: at set-up
    if (host.drained_at >= 0)
      place.drained_at = host.drained_at - start;
    report.places.push_back(place);
  }
  report.started_text = started_text;
  report.wall_seconds = now - start;
  report.finished = finished;
  report.start_clock = local_clock_at(start);
  report.tries.reserve(tries.size());
  for (const try_record& attempt : tries) {
    report_try shown;
    shown.place = attempt.place;
    shown.output_name = tables.jobs[attempt.job].output_name;
    shown.start = attempt.started_at - start;
    shown.end = (attempt.ended_at >= 0 ? attempt.ended_at : now) - start;
    shown.outcome = attempt.outcome;
    shown.copied = attempt.copied_at >= 0 ? attempt.copied_at - start : -1;
    shown.last_error = last_line(tail_of(tables, attempt));
    report.tries.push_back(std::move(shown));
  }
  list_unfinished(tables, tries, &run.not_done, &report);
  add_refusals(tables, tries, &report);
  // Set-up's list is fixed before any snapshot.
  const size_t untaken = std::min(tables.untaken.size(), REPORT_LISTED_JOBS);
  for (size_t i = 0; i < untaken; ++i)
    report.untaken.push_back({tables.untaken[i].output_name, tables.untaken[i].reason});
  report.untaken_count = tables.untaken_count;
  report.valid_jobs = tables.jobs.size();
  return report;
}

bool write_report(run_tables& tables, const std::string& path, const std::string& started_text,
                  bool finished) {
  return replace_file_whole(path, render_run_report(report_of(tables, started_text, finished)));
}

void start_report(ticker_thread* ticker, run_tables& tables, const std::string& path,
                  const std::string& started_text, bool* failed) {
  start_ticker(ticker, std::chrono::seconds(5), [&tables, path, started_text, failed] {
    if (!write_report(tables, path, started_text, false))
      *failed = true;
  });
}
