#include "master/report_file.h"

#include <chrono>

#include "platform/clock.h"
#include "platform/text_file.h"

run_report report_of(run_tables& tables, const std::string& started_text, bool finished) {
  std::lock_guard<std::mutex> hold(tables.table_lock);
  const double now = unix_time_now();
  const double start = tables.started_at;
  run_report report;
  report.started_text = started_text;
  report.wall_seconds = now - start;
  report.finished = finished;
  for (int h = 0; h < host_count(tables); ++h) {
    const host_entry& host = tables.places[h];
    report_place place;
    place.name = host.name;
    if (host.state == host_state::HOST_INVALID)
      place.dropped_at = host.dropped_at >= 0 ? host.dropped_at - start : 0;  // 0: at set-up
    report.places.push_back(place);
  }
  for (const try_record& attempt : tables.tries) {
    report_try shown;
    shown.place = attempt.place;
    shown.output_name = tables.jobs[attempt.job].output_name;
    shown.start = attempt.started_at - start;
    shown.end = (attempt.ended_at >= 0 ? attempt.ended_at : now) - start;
    shown.outcome = attempt.outcome;
    report.tries.push_back(shown);
  }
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
