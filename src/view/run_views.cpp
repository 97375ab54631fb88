#include "view/run_views.h"

#include "common/shown.h"
#include "platform/console.h"
#include "view/progress.h"
#include "view/report_file.h"

namespace {

bool status_line_shown(const run_settings& settings) {
  return settings.progress && console_status_terminal() != status_terminal::NO_TERMINAL;
}

run_view progress_view(ticker_thread* ticker) {
  run_view view;
  view.start = [ticker](run_tables& tables, const std::string&) { start_progress(ticker, tables); };
  view.stop = [ticker](run_tables&) {
    stop_progress(ticker);
    return std::string();
  };
  // Where the progress line stood: how the run went, in one line that stays.
  view.close = [](run_tables& tables) { write_closing_lines(tables); };
  return view;
}

// Written every few seconds while the jobs run, and once more at the end, also
// after a stop: it shows how far the run came.
run_view report_view(run_views* kept) {
  run_view view;
  view.start = [kept](run_tables& tables, const std::string& started_text) {
    kept->started_text = started_text;
    start_report(&kept->report, tables, kept->report_file, started_text, &kept->report_failed);
  };
  view.stop = [kept](run_tables& tables) {
    stop_ticker(&kept->report);
    if (!write_report(tables, kept->report_file, kept->started_text, true))
      kept->report_failed = true;
    return kept->report_failed ? "unable to write report file " + shown(kept->report_file)
                               : std::string();
  };
  return view;
}

}  // namespace

std::vector<run_view> views_for(const run_settings& settings, run_views* kept) {
  std::vector<run_view> views;
  if (status_line_shown(settings))
    views.push_back(progress_view(&kept->progress));
  kept->report_file = settings.report_file;
  if (!settings.report_file.empty())
    views.push_back(report_view(kept));
  return views;
}
