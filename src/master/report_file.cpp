#include "master/report_file.h"

#include <chrono>

#include "platform/clock.h"
#include "platform/text_file.h"

run_report report_of(run_tables& tables, const std::string& started_text, bool finished) {
  // Under the lock only what the workers change: the tries' records, plain data
  // copied in one go, and the places, which a watched host list may add to (a few
  // thousand at most). The jobs' names are fixed once set-up is done, so they are
  // copied after it: a snapshot of 100,000 tries every 5 s holds the lock for a
  // copy of memory, not for 100,000 strings.
  std::vector<try_record> tries;
  run_report report;
  double now = 0, start = 0;
  {
    std::lock_guard<std::mutex> hold(tables.table_lock);
    now = unix_time_now();
    start = tables.started_at;
    tries = tables.tries;
    report.places.reserve(tables.places.size());
    for (const host_entry& host : tables.places) {
      report_place place;
      place.name = host.name;
      if (host.state == host_state::HOST_INVALID)
        place.dropped_at = host.dropped_at >= 0 ? host.dropped_at - start : 0;  // 0: at set-up
      if (host.drained_at >= 0)
        place.drained_at = host.drained_at - start;
      report.places.push_back(place);
    }
  }
  report.started_text = started_text;
  report.wall_seconds = now - start;
  report.finished = finished;
  report.tries.reserve(tries.size());
  for (const try_record& attempt : tries) {
    report_try shown;
    shown.place = attempt.place;
    shown.output_name = tables.jobs[attempt.job].output_name;
    shown.start = attempt.started_at - start;
    shown.end = (attempt.ended_at >= 0 ? attempt.ended_at : now) - start;
    shown.outcome = attempt.outcome;
    report.tries.push_back(std::move(shown));
  }
  return report;
}

bool write_report(run_tables& tables, const std::string& path, const std::string& started_text,
                  bool finished) {
  return replace_file_whole(path, render_run_report(report_of(tables, started_text, finished)));
}

void start_report(ticker_thread* ticker, run_tables& tables, const std::string& path,
                  const std::string& started_text, bool* failed) {
  // The texts are copied into the callback, but the tables and the flag are not: both must outlive
  // the ticker. A later good write does not clear the flag.
  start_ticker(ticker, std::chrono::seconds(5), [&tables, path, started_text, failed] {
    if (!write_report(tables, path, started_text, false))
      *failed = true;
  });
}
