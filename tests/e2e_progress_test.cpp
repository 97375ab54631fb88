// End-to-end: the live progress line on a terminal. What the screen shows at the
// end is the console's lines alone; while the jobs run its last line tells the
// run's state; on a file or a pipe, or with --no-progress, nothing of it is
// written at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "support/world.h"

namespace {

using e2e::contains;
using e2e::start_options;
using e2e::test_world;

// What a terminal shows after these bytes, line by line: "\r" goes back to the
// line's start, "\n" to the next line, ESC [ K erases to the line's end, and any
// other byte is drawn where the cursor stands.
std::vector<std::string> screen_after(const std::string& bytes) {
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::string& line = lines.back();
    const char c = bytes[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\x1b' && bytes.compare(i, 3, "\x1b[K") == 0) {
      line.erase(std::min(column, line.size()));
      i += 2;
    } else {
      if (column < line.size())
        line[column] = c;
      else
        line.push_back(c);
      ++column;
    }
  }
  if (lines.back().empty())
    lines.pop_back();
  return lines;
}

// The status lines drawn: the text after each erasing that is not a message.
std::vector<std::string> frames_in(const std::string& bytes) {
  std::vector<std::string> frames;
  const std::regex frame("\r\x1b\\[K([0-9]+/[^\r\n]*)");
  for (std::sregex_iterator it(bytes.begin(), bytes.end(), frame), end; it != end; ++it)
    frames.push_back((*it)[1]);
  return frames;
}

size_t characters(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text)
    n += (c & 0xc0) != 0x80;
  return n;
}

TEST(Progress, ATerminalShowsTheRunsStateBelowTheMessagesAndNothingOfItAfter) {
  E2E_POSIX_ONLY("a pseudo-terminal");
  test_world w;
  w.add_host("h1");
  w.add_host("h2");
  // The failure first, so that three tries have ended while two jobs still run: the
  // time left shows from then on.
  e2e::stage_jobs(w, {"fail", "slow", "slow", "slow", "slow"}, "h1\nh2\n");
  start_options options;
  options.console = start_options::console_kind::PTY;
  options.pty_columns = 100;
  options.env = {"TASKVANE_FIXTURE_SLEEP=1"};

  const e2e::process_result o = w.run({"RUN"}, options);

  EXPECT_EQ(o.exit_status, 255);
  const std::vector<std::string> frames = frames_in(o.out);
  ASSERT_FALSE(frames.empty()) << o.out;
  const std::regex form(
      "[0-5]/5 done \xc2\xb7 [0-2] running \xc2\xb7 [01] failed \xc2\xb7 [0-5] waiting \xc2\xb7 "
      "hosts 2/2( \xc2\xb7 [0-9]+:[0-5][0-9] left)?");
  bool estimated = false;
  for (const std::string& f : frames) {
    EXPECT_LE(characters(f), 99u) << f;  // one column short of the width
    // A frame cut short at the width is a prefix of the form.
    if (characters(f) < 99) {
      EXPECT_TRUE(std::regex_match(f, form)) << f;
    }
    estimated = estimated || contains(f, " left");
  }
  EXPECT_TRUE(estimated) << "no frame with the time left";

  // The screen at the end: the messages only, as without the line.
  const std::vector<std::string> screen = screen_after(o.out);
  ASSERT_GE(screen.size(), 12u);
  for (const std::string& line : screen)
    EXPECT_FALSE(contains(line, " done \xc2\xb7")) << line;
  int running = 0, ended = 0;
  for (const std::string& line : screen) {
    running += line.rfind("Running (", 0) == 0;
    ended += line.rfind("Job with outfile", 0) == 0 ||
             line.rfind("*** ERROR in job_worker() - job with outfile", 0) == 0;
  }
  EXPECT_EQ(running, 5);
  EXPECT_EQ(ended, 5);
}

TEST(Progress, NoLineOnAFileOrWithNoProgress) {
  E2E_POSIX_ONLY("a pseudo-terminal");
  for (bool terminal : {false, true}) {
    test_world w;
    w.add_host("h1");
    e2e::stage_jobs(w, {"slow", "slow"}, "h1\n");
    start_options options;
    options.env = {"TASKVANE_FIXTURE_SLEEP=0.6"};
    std::vector<std::string> args = {"RUN"};
    if (terminal) {
      options.console = start_options::console_kind::PTY;
      args.push_back("--no-progress");
    }
    const e2e::process_result o = w.run(args, options);
    EXPECT_EQ(o.exit_status, 1) << o.out;
    EXPECT_EQ(o.out.find('\x1b'), std::string::npos) << o.out;
    EXPECT_FALSE(contains(o.out, " done \xc2\xb7"));
    EXPECT_FALSE(contains(o.out, "Finished:")) << o.out;
  }
}

// What the chatter fixture writes on standard error, line by line.
const std::string LONG_LINE = "chatter: long " + std::string(9985, 'L');
const std::vector<std::string> CHATTER = {"chatter: one", "chatter: two", LONG_LINE,
                                          "chatter: partial"};

bool is_message(const std::string& row) {
  for (const char* start : {"Starting master for remote runs at ", "  >>> Ctrl-C to break-out <<<",
                            "Running (", "Job with outfile ", "*** ERROR in ", "Not valid: "}) {
    if (row.rfind(start, 0) == 0)
      return true;
  }
  return false;
}

TEST(Progress, ACommandsLinesOnStandardErrorStandOnRowsOfTheirOwn) {
  E2E_POSIX_ONLY("a pseudo-terminal");
  test_world w;
  w.add_host("h1");
  w.add_host("h2");
  e2e::stage_jobs(w, {"chatter", "chatter", "chatter"}, "h1\nh2\n");
  // A job that is not valid is counted at the end too.
  w.write_file("joblist.txt", w.read_file("joblist.txt") + "std missing.exe in1 out4\n");
  start_options options;
  options.console = start_options::console_kind::PTY;
  options.merge_stderr = true;
  options.pty_columns = 100;
  // Longer than a partial line is held.
  options.env = {"TASKVANE_FIXTURE_SLEEP=0.8"};

  const e2e::process_result o = w.run({"RUN"}, options);

  // A job that is not valid was not run.
  EXPECT_EQ(o.exit_status, 255);
  ASSERT_FALSE(frames_in(o.out).empty()) << "no progress line was drawn";
  const std::vector<std::string> screen = screen_after(o.out);
  ASSERT_FALSE(screen.empty());
  std::vector<int> seen(CHATTER.size());
  // Each command's line says whose it is: "[HOST OUTPUT] " (no regex: the long
  // line would take one deep into the stack).
  const auto unlabelled = [](const std::string& row) {
    for (const char* host : {"h1", "h2"}) {
      for (const char* output : {"out1", "out2", "out3"}) {
        const std::string label = std::string("[") + host + " " + output + "] ";
        if (row.rfind(label, 0) == 0)
          return row.substr(label.size());
      }
    }
    return std::string();
  };
  for (const std::string& row : screen) {
    const std::string text = unlabelled(row);
    const auto line =
        text.empty() ? CHATTER.end() : std::find(CHATTER.begin(), CHATTER.end(), text);
    if (line != CHATTER.end()) {
      ++seen[line - CHATTER.begin()];
    } else if (row != screen.back()) {
      EXPECT_TRUE(is_message(row)) << "a row of mixed lines: " << row.substr(0, 200);
    }
  }
  for (size_t i = 0; i < CHATTER.size(); ++i)
    EXPECT_EQ(seen[i], 3) << CHATTER[i].substr(0, 40);
  // The job that was not valid is counted in every view, and named before the end.
  bool counted = false;
  for (const std::string& f : frames_in(o.out))
    counted = counted || (contains(f, "/4 done") && contains(f, "1 not valid"));
  EXPECT_TRUE(counted) << o.out;
  ASSERT_GE(screen.size(), 2u);
  EXPECT_EQ(screen[screen.size() - 2], "Not valid: out4 (see status.txt)");
  EXPECT_TRUE(std::regex_match(screen.back(),
                               std::regex("Finished: 3/4 completed \xc2\xb7 1 not valid \xc2\xb7 "
                                          "0:0[0-9] \xc2\xb7 see status.txt")))
      << screen.back();
}

TEST(Progress, OnAFileTheCommandsStandardErrorIsAsTheyWroteIt) {
  E2E_POSIX_ONLY("a pseudo-terminal");
  std::string written;
  for (const std::string& line : CHATTER)
    written += line + (line == CHATTER.back() ? "" : "\n");
  // The console a file; a terminal whose standard error is a file.
  for (bool terminal : {false, true}) {
    test_world w;
    w.add_host("h1");
    e2e::stage_jobs(w, {"chatter", "chatter"}, "h1\n");
    start_options options;
    options.env = {"TASKVANE_FIXTURE_SLEEP=0"};
    if (terminal)
      options.console = start_options::console_kind::PTY;
    const e2e::process_result o = w.run({"RUN"}, options);
    EXPECT_EQ(o.exit_status, 1) << o.out;
    EXPECT_EQ(o.err, written + written) << terminal;
    EXPECT_EQ(contains(o.out, "Finished: 2/2 completed \xc2\xb7 0:0"), terminal) << o.out;
  }
}

TEST(Progress, AStopTheMasterGaveIsToldByItsReason) {
  E2E_POSIX_ONLY("a pseudo-terminal");
  test_world w;
  w.add_host("h1");
  e2e::stage_jobs(w, {"stop_line"}, "h1\n");
  start_options options;
  options.console = start_options::console_kind::PTY;
  options.merge_stderr = true;

  const e2e::process_result o = w.run({"RUN", "--time-limit", "1"}, options);

  EXPECT_EQ(o.exit_status, 255);
  const std::vector<std::string> screen = screen_after(o.out);
  const auto row_of = [&](const std::string& part) {
    for (size_t i = 0; i < screen.size(); ++i) {
      if (contains(screen[i], part))
        return static_cast<int>(i);
    }
    return -1;
  };
  const int own = row_of("stop_line: told to stop"), reason = row_of("rsh: h1: stopped");
  const int limit = row_of("passed its time limit");
  ASSERT_GE(own, 0) << o.out;
  ASSERT_GE(reason, 0) << o.out;
  // The adapter's line names its host already.
  EXPECT_EQ(screen[own], "[h1 out1] stop_line: told to stop");
  EXPECT_EQ(screen[reason], "[out1] rsh: h1: stopped: time limit");
  EXPECT_EQ(row_of("stopped by signal"), -1) << o.out;
  // The command's lines come before the master's about it.
  EXPECT_LT(reason, limit);
  EXPECT_EQ(screen.back().rfind("Finished: 0/1 completed \xc2\xb7 1 timed out \xc2\xb7 0:0", 0), 0u)
      << screen.back();
}

// The console's lines with their times and process ids masked: the same run's
// console, whatever its times.
std::string masked(const std::string& console) {
  return std::regex_replace(console, std::regex("[0-9]+"), "N");
}

TEST(Progress, ADroppedHostIsSaidOnATerminalOnly) {
  E2E_POSIX_ONLY("a pseudo-terminal");
  struct test_case {
    const char* what;
    start_options::console_kind console;
    bool stderr_pty;
  };
  using console_kind = start_options::console_kind;
  const test_case cases[] = {
      {"a terminal", console_kind::PTY, false},
      {"a file", console_kind::FILE, false},
      {"a file, standard error a terminal", console_kind::FILE, true},
  };
  // A host of one place; one of two places, the second with no job when the first
  // is dropped. Either way the job waits for h1, so that the runs go alike.
  for (bool several : {false, true}) {
    SCOPED_TRACE(several ? "two places" : "one place");
    std::string file_console;
    for (const test_case& c : cases) {
      SCOPED_TRACE(c.what);
      test_world w;
      w.add_host("h1");
      w.add_host("gone");
      w.refuse_copies("gone");
      e2e::stage_jobs(w, {"upcase", "upcase"}, several ? "gone\nh1\ngone\n" : "gone\nh1\n");
      start_options options;
      options.console = c.console;
      options.stderr_pty = c.stderr_pty;
      options.env = {"TASKVANE_FIXTURE_SLEEP=0"};

      const e2e::process_result o = w.run({"RUN"}, options);

      EXPECT_EQ(o.exit_status, 1) << o.out;
      const std::string on_terminal = c.console == console_kind::PTY ? o.out
                                      : c.stderr_pty                 ? o.err
                                                                     : "";
      const std::vector<std::string> screen = screen_after(on_terminal);
      const auto count = [&](const std::string& pattern) {
        const std::regex line(pattern);
        return std::count_if(screen.begin(), screen.end(),
                             [&](const std::string& row) { return std::regex_match(row, line); });
      };
      const std::string at =
          " was dropped at [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
          "[0-9:]{8} [0-9]{4}: its test copy failed \\(status 1\\); job out1 "
          "waits for another host";
      const bool terminal = !on_terminal.empty();
      EXPECT_EQ(frames_in(on_terminal).empty(), !terminal) << "a progress line drawn or not";
      EXPECT_EQ(count("Host gone" + at + (several ? "; every place of gone is given up" : "")),
                terminal ? 1 : 0)
          << on_terminal;
      EXPECT_EQ(count("Finished: 2/2 completed \xc2\xb7 0:0[0-9] \xc2\xb7 see status.txt"),
                terminal ? 1 : 0);
      // Standard output a file: as it is without a terminal anywhere.
      if (c.console == console_kind::FILE) {
        EXPECT_FALSE(contains(o.out, "was dropped")) << o.out;
        EXPECT_FALSE(contains(o.out, "Finished:")) << o.out;
        EXPECT_EQ(o.out.find('\x1b'), std::string::npos) << o.out;
        std::vector<std::string> lines;
        for (const std::string& row : screen_after(o.out)) {
          // The order of the hosts' lines is the dispatch's, not the console's.
          lines.push_back(masked(row));
        }
        std::sort(lines.begin(), lines.end());
        std::string sorted;
        for (const std::string& line : lines)
          sorted += line + "\n";
        if (file_console.empty())
          file_console = sorted;
        else
          EXPECT_EQ(sorted, file_console);
      }
    }
  }
}

TEST(Progress, AStoppedRunsJobsAreStoppedNotFailed) {
  E2E_POSIX_ONLY("a signal to the master alone");
  for (int signal : {2, 15}) {
    SCOPED_TRACE(signal);
    test_world w;
    w.add_host("h1");
    e2e::stage_jobs(w, {"hold", "upcase", "upcase"}, "h1\n");
    start_options options;
    options.console = start_options::console_kind::PTY;
    const e2e::started_binary run = w.start({"RUN", "--log", "run.tsv"}, options);
    ASSERT_TRUE(w.wait_for("held", 20));
    e2e::send_signal(run, signal);
    const e2e::process_result o = w.finish(run);

    EXPECT_EQ(o.exit_status, 128 + signal) << o.out;
    const std::vector<std::string> screen = screen_after(o.out);
    ASSERT_FALSE(screen.empty());
    EXPECT_TRUE(std::regex_match(
        screen.back(), std::regex("Finished: 0/3 completed \xc2\xb7 1 stopped \xc2\xb7 "
                                  "2 not run \xc2\xb7 0:[0-9]{2} \xc2\xb7 see status.txt")))
        << screen.back();
    // The status file and the log keep their words.
    EXPECT_TRUE(contains(w.read_file("status.txt"), "Job with outfile out1 failed.\r\n"));
    EXPECT_TRUE(contains(w.read_file("run.tsv"), "\tout1\th1\t")) << w.read_file("run.tsv");
    EXPECT_TRUE(contains(w.read_file("run.tsv"), "\tfailed\t")) << w.read_file("run.tsv");
  }
}

}  // namespace
