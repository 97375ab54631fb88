// RUN --report: the run's picture, made from the tables and written whole to its
// file every few seconds while the jobs run and once more at the end.
#pragma once

#include <string>

#include "master/tables.h"
#include "view/run_report.h"
#include "view/ticker.h"

// The picture of the run so far. Takes table_lock.
run_report report_of(run_tables& tables, const std::string& started_text, bool finished);

// Replaces the file whole with the picture. False when it could not be written.
bool write_report(run_tables& tables, const std::string& path, const std::string& started_text,
                  bool finished);

// Writes the picture every 5 seconds until stop_ticker; *failed is set when a write
// did not reach the file.
void start_report(ticker_thread* ticker, run_tables& tables, const std::string& path,
                  const std::string& started_text, bool* failed);
