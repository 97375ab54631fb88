/*
 * Appends the tables of the page, as HTML, to a string the caller owns. put_not_completed() only
 * lays out lists that the report already holds, cut and counted. put_tables() first folds the
 * tries into one summary per job and draws both the outcome counts and the longest jobs from those
 * same summaries, so the two agree on what a job's last try is. The busy shares come ready in a
 * vector that runs parallel to the report's places.
 */
#include "view/report_tables.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "common/shown.h"
#include "view/report_text.h"

namespace {

// The heading over the table takes its number from here too.
constexpr size_t LONGEST_JOBS = 10;

// The name is a view into the report's own tries, so a summary must not outlive the report, nor
// may the tries change while it is in use.
struct job_summary {
  std::string_view output_name;
  size_t last = 0;  // its last try: the latest start, the later in the list on a tie
  int tries = 0;
  double seconds = 0;  // over all its tries
};

// The jobs in the order of their first try, each with its tries summed up.
std::vector<job_summary> jobs_of(const run_report& report) {
  std::vector<job_summary> jobs;
  std::unordered_map<std::string_view, size_t> index;
  index.reserve(report.tries.size());
  for (size_t i = 0; i < report.tries.size(); ++i) {
    const report_try& t = report.tries[i];
    // The row offered is the one the next push_back fills. For a name seen before, emplace changes
    // nothing and hands back the row given at its first try.
    auto found = index.emplace(t.output_name, jobs.size());
    if (found.second) {
      jobs.push_back(job_summary{t.output_name, i, 0, 0});
    }
    job_summary& job = jobs[found.first->second];
    // Taking an equal start as well lets the later entry win: of tries that start at 3, 8 and 8
    // the third is the last.
    if (t.start >= report.tries[job.last].start)
      job.last = i;
    ++job.tries;
    // A try that ends before it starts adds nothing instead of shortening the sum. Tries that
    // overlap count in full, so the sum can exceed the time that passed.
    job.seconds += std::max(0.0, t.end - t.start);
  }
  return jobs;
}

// The last lines the job's commands wrote to standard error, in a row of their
// own under the job's, as the console shows them.
void put_job_errors(const report_job& job, std::string* page) {
  // A job without kept lines gets no second row. The row written otherwise spans the five columns
  // of the table in put_not_completed(), so its colspan has to follow any column added there.
  if (job.error_lines.empty())
    return;
  *page += "<tr class=\"errors\"><td colspan=\"5\"><pre class=\"errors\">";
  std::string_view lines = job.error_lines;
  // Both "a\nb" and "a\nb\n" give two lines: a newline at the very end leaves nothing to loop
  // over, and a last line without one takes all that remains.
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    put_html(page, shown_line(lines.substr(0, end)));
    *page += '\n';
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
  }
  *page += "</pre></td></tr>\n";
}

// "... and N more", for a list cut at REPORT_LISTED_JOBS.
void put_more(size_t listed, size_t all, std::string* page) {
  // Callers pass an `all` no smaller than `listed`, and equal numbers write nothing, so the
  // subtraction cannot wrap. With 5 listed of 12 it says that 7 more are not listed.
  if (all > listed) {
    *page += "<p class=\"more\">The first " + std::to_string(listed) + " of " +
             std::to_string(all) + ", in job-list order; " + std::to_string(all - listed) +
             " more are not listed.</p>\n";
  }
}

// Every job of the job list, as the console's closing line counts them: those
// tried by their last try, then the valid ones never tried and those set-up did
// not take.
void put_outcome_counts(const run_report& report, const std::vector<job_summary>& jobs,
                        std::string* page) {
  // Both arrays follow the order of OUTCOMES. A job adds one to the first, under its last try's
  // outcome, while each of its tries adds one to the second: a job refused once and then completed
  // is one completed job but two tries.
  size_t job_counts[OUTCOME_COUNT] = {}, try_counts[OUTCOME_COUNT] = {};
  for (const job_summary& job : jobs)
    ++job_counts[outcome_index(report.tries[job.last].outcome)];
  for (const report_try& t : report.tries)
    ++try_counts[outcome_index(t.outcome)];
  *page +=
      "<h2>Jobs per outcome</h2>\n<table id=\"outcomes\"><tr><th>outcome</th>"
      "<th class=\"n\">jobs</th><th class=\"n\">tries</th></tr>\n";
  for (size_t o = 0; o < OUTCOME_COUNT; ++o) {
    *page += std::string("<tr><td><span class=\"swatch ") + OUTCOMES[o].css + "\"></span>" +
             OUTCOMES[o].word + "</td><td class=\"n\">" + std::to_string(job_counts[o]) +
             "</td><td class=\"n\">" + std::to_string(try_counts[o]) + "</td></tr>\n";
  }
  // With 10 valid jobs of which 7 have a try, 3 are left. The comparison comes first because the
  // numbers are unsigned and a negative difference would wrap to a huge count.
  const size_t untried = report.valid_jobs > jobs.size() ? report.valid_jobs - jobs.size() : 0;
  // The list is cut at REPORT_LISTED_JOBS while the count is not; the larger of the two keeps this
  // row from falling below the number of jobs listed.
  const size_t not_valid = std::max(report.untaken_count, report.untaken.size());
  *page += std::string("<tr><td>") + (report.finished ? "not run" : "waiting") +
           "</td><td class=\"n\">" + std::to_string(untried) +
           "</td><td class=\"n\">0</td></tr>\n<tr><td>not valid</td><td class=\"n\">" +
           std::to_string(not_valid) + "</td><td class=\"n\">0</td></tr>\n";
  *page += "<tr><td>all</td><td class=\"n\">" + std::to_string(jobs.size() + untried + not_valid) +
           "</td><td class=\"n\">" + std::to_string(report.tries.size()) + "</td></tr>\n</table>\n";
  *page += "<p>A job counts by its last try; every job of the job list is counted.</p>\n";
}

}  // namespace

void put_not_completed(const run_report& report, std::string* page) {
  *page += "<h2>Jobs that did not complete</h2>\n";
  if (report.unfinished.empty()) {
    *page += report.finished ? "<p id=\"unfinished\">None.</p>\n"
                             : "<p id=\"unfinished\">None so far.</p>\n";
  } else {
    *page +=
        "<table id=\"unfinished\"><tr><th>output file</th><th>host of the last try</th>"
        "<th class=\"n\">status</th><th class=\"n\">tries</th><th>outcome of the last try</th>"
        "</tr>\n";
    // For a job without a try, list_unfinished() fills in no place, status or outcome. Those
    // fields are therefore read only after `tries` is found above zero.
    for (const report_job& job : report.unfinished) {
      *page += "<tr><td>";
      put_name(page, job.output_name);
      *page += "</td><td>";
      *page += job.tries > 0 ? host_of(report, job.place) : std::string("(none)");
      *page += "</td><td class=\"n\">";
      // The cell stays empty while the last try has no end time, so that no number passes for the
      // result of a command still running.
      if (job.tries > 0 && job.has_status)
        *page += std::to_string(job.status);
      *page += "</td><td class=\"n\">" + std::to_string(job.tries) + "</td><td>";
      if (job.tries > 0) {
        const outcome_look& look = outcome_of(job.outcome);
        *page += std::string("<span class=\"swatch ") + look.css + "\"></span>" + look.word;
      } else {
        *page += "not run";
      }
      *page += "</td></tr>\n";
      put_job_errors(job, page);
    }
    *page += "</table>\n";
  }
  put_more(report.unfinished.size(), std::max(report.unfinished_count, report.unfinished.size()),
           page);
  *page += "<p>The status is that of the command that ended the last try.</p>\n";
  if (report.untaken.empty())
    return;
  *page +=
      "<h2>Jobs that set-up did not run</h2>\n<p>Not valid, with the reason status.txt gives, "
      "or past the jobs the run takes.</p>\n<table id=\"untaken\"><tr><th>output file</th>"
      "<th>reason</th></tr>\n";
  for (const report_untaken& job : report.untaken) {
    *page += "<tr><td>";
    if (job.output_name.empty())
      *page += "(incomplete)";
    else
      put_name(page, job.output_name);
    // Set-up's words hold their names shown() already, which shown() leaves as
    // they are.
    *page += "</td><td>";
    put_name(page, job.reason);
    *page += "</td></tr>\n";
  }
  *page += "</table>\n";
  put_more(report.untaken.size(), std::max(report.untaken_count, report.untaken.size()), page);
}

// `busy` must hold an entry for each of the report's places, in the same order, as busy_seconds()
// gives for the spans of this report: it is indexed below without a check.
void put_tables(const run_report& report, const std::vector<double>& busy, std::string* page) {
  const std::vector<job_summary> jobs = jobs_of(report);
  put_outcome_counts(report, jobs, page);

  *page +=
      "<h2>Busy share of each place</h2>\n<table id=\"places\"><tr><th class=\"n\">place</th>"
      "<th>host</th><th class=\"n\">busy</th><th>share of the wall time</th>"
      "<th>dropped</th></tr>\n";
  for (size_t p = 0; p < report.places.size(); ++p) {
    const report_place& place = report.places[p];
    // 50 busy seconds of a wall time of 200 give 0.25, written as 25.0 both for the bar's width
    // and for the text. The cap keeps the bar inside its box, and a wall time of zero gives an
    // empty bar instead of a division by zero.
    const double share =
        report.wall_seconds > 0 ? std::min(1.0, busy[p] / report.wall_seconds) : 0.0;
    *page += "<tr><td class=\"n\">";
    *page += std::to_string(p + 1);
    *page += "</td><td>";
    put_name(page, place.name);
    *page += "</td><td class=\"n\">";
    put_seconds(page, busy[p]);
    *page += "</td><td><span class=\"sharebox\"><span class=\"share\" style=\"width:";
    put_fixed(page, share * 100, 1);
    *page += "%\"></span></span>";
    put_fixed(page, share * 100, 1);
    *page += " %</td><td>";
    // Zero counts as dropped, since report_of() gives it to a place dropped at set-up; a negative
    // time means that it never happened. A place can have both times, and then they share the
    // cell.
    if (place.dropped_at >= 0) {
      *page += "at ";
      put_seconds(page, place.dropped_at);
    }
    if (place.drained_at >= 0) {
      *page += place.dropped_at >= 0 ? "; drained at " : "drained at ";
      put_seconds(page, place.drained_at);
    }
    *page += "</td></tr>\n";
  }
  *page += "</table>\n";

  // The longest first; of two as long, the one tried first.
  std::vector<size_t> order(jobs.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  // The sort's middle must not lie past the end, which it would with fewer jobs than LONGEST_JOBS.
  const size_t shown_jobs = std::min(order.size(), LONGEST_JOBS);
  std::partial_sort(order.begin(), order.begin() + static_cast<long>(shown_jobs), order.end(),
                    [&](size_t a, size_t b) {
                      // The index settles ties because partial_sort does not keep equal elements
                      // in order; indexes follow the jobs' first tries.
                      return jobs[a].seconds != jobs[b].seconds ? jobs[a].seconds > jobs[b].seconds
                                                                : a < b;
                    });
  // Past the sorted front the order is unspecified, so the rest is dropped.
  order.resize(shown_jobs);
  *page += "<h2>The " + std::to_string(LONGEST_JOBS) +
           " longest jobs</h2>\n<p>Seconds over all of a job's tries, copies included. "
           "The run log's seconds of a job count from its first command to its end, the "
           "waits between its tries too.</p>\n"
           "<table id=\"longest\"><tr><th>output file</th><th class=\"n\">seconds</th>"
           "<th class=\"n\">tries</th><th>last host</th><th>outcome</th></tr>\n";
  for (size_t i : order) {
    const job_summary& job = jobs[i];
    const report_try& last = report.tries[job.last];
    *page += "<tr><td>" + name_html(job.output_name) + "</td><td class=\"n\">" +
             seconds(job.seconds) + "</td><td class=\"n\">" + std::to_string(job.tries) +
             "</td><td>" + host_of(report, last.place) + "</td><td>" +
             outcome_of(last.outcome).word + "</td></tr>\n";
  }
  *page += "</table>\n";
}
