// End-to-end: RUN and TRANSFER with the mistakes and faults an operator meets:
// names that lead out of the run's folder, files with two uses, a host listed
// twice, input that cannot be held, a master that cannot run its utilities, a
// console that went away, a stop by signal, and names and a command's standard
// error that would drive a terminal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/world.h"

namespace {

using e2e::contains;
using e2e::count_of;
using e2e::crlf;
using e2e::job_line;
using e2e::start_options;
using e2e::test_world;

// Memory limits cannot be set around a binary built with a sanitizer, which maps
// terabytes of shadow memory at start.
bool built_with_sanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The macros tell how this test code itself is compiled, so the answer holds for the binary
  // under test when both are built with the same sanitizer flags.
  return true;
#else
  return false;
#endif
}

TEST(Safety, NamesThatLeaveTheRunsFolderRunNothingAndWriteNothingThere) {
  test_world w;
  w.add_host("node1");
  w.add_host("h");
  w.install_fixture("upcase", "p");
  w.write_file("in", "x\n");
  w.write_file("out", "");
  const std::string outside = w.root + "/outside";
  std::ofstream(outside) << "keep\n";
  w.write_file("joblist.txt", "std p in ../outside\nstd p in " + outside +
                                  "\nstd ../work/p in out\n"
                                  "std p ./in out\n");
  w.write_file("hostlist.txt", "h/x node1\n");

  const e2e::process_result o = w.run({"RUN"});

  const std::string status = w.read_file("status.txt");
  for (const std::string& line :
       {std::string("Output file ../outside has a name that is not allowed. \r\n"),
        "Output file " + outside + " has a name that is not allowed. \r\n",
        std::string("Executable file ../work/p has a name that is not allowed. \r\n"),
        std::string("Input file ./in has a name that is not allowed. \r\n")})
    EXPECT_TRUE(contains(status, line)) << line;
  EXPECT_EQ(count_of(status, "Job was not run"), 4);
  EXPECT_TRUE(contains(status, "h/x is not a valid host.\r\n"));
  EXPECT_TRUE(contains(o.out, crlf("*** ERROR in run() - host name h/x is not allowed \n")));
  // Nothing ran: no success, and the console says where the reasons are.
  EXPECT_EQ(o.exit_status, 255);
  EXPECT_TRUE(
      contains(o.out, crlf("*** ERROR in run() - no valid job in joblist.txt (see status.txt) \n")))
      << o.out;
  EXPECT_TRUE(w.calls().empty());
  std::ifstream in(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep\n");
}

// The first two cases are refused for their name, the other three because no regular file can be
// opened under it. The message tells the two checks apart.
TEST(Safety, TransferRefusesPathsOutOfTheFolderAndFilesThatAreNoRegularFile) {
  struct test_case {
    const char* file;
    const char* error;
  };
  const test_case cases[] = {
      {"/etc/passwd", "*** ERROR in transfer() - name /etc/passwd is not allowed \n"},
      {"../x", "*** ERROR in transfer() - name ../x is not allowed \n"},
      {"fifo", "*** ERROR in transfer() - unable to open file fifo \n"},
      {"dir", "*** ERROR in transfer() - unable to open file dir \n"},
      {"missing", "*** ERROR in transfer() - unable to open file missing \n"},
  };
  // Each case gets a fresh world, so a FIFO, folder or logged call of one case cannot affect the
  // next.
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.file);
    test_world w;
    w.add_host("node1");
    if (!e2e::ON_WINDOWS) {
      ASSERT_TRUE(e2e::make_fifo(w.work + "/fifo"));  // on Windows "fifo" is missing
    }
    std::filesystem::create_directory(w.work + "/dir");
    const e2e::process_result o = w.run({"TRANSFER", c.file, "node1"});
    // The whole output is compared: the transfer is announced before the name is checked, and one
    // error line follows with nothing after it.
    EXPECT_EQ(o.out,
              crlf("Transferring file " + std::string(c.file) + " to host node1... \n" + c.error));
    EXPECT_EQ(o.exit_status, 255);
    EXPECT_TRUE(w.calls().empty());
  }
  // A file in a subfolder is one of the run's files.
  test_world w;
  w.add_host("node1");
  w.write_file("data/a.txt", "a\n");
  EXPECT_EQ(w.run({"TRANSFER", "data/a.txt", "node1"}).exit_status, 1);
  // The folder part is dropped on the way: data/a.txt arrives on the host as a.txt.
  EXPECT_EQ(w.host_file("node1", "a.txt"), "a\n");
}

TEST(Safety, TheRunsOwnFilesAndOtherJobsFilesAreNoOutput) {
  test_world w;
  w.add_host("node1");
  e2e::stage_jobs(w, std::vector<std::string>(1, "upcase"), "node1\n");
  w.write_file("joblist.txt", "std p1 in1 out1\nstd p1 in1 status.txt\nstd p1 out1 out2\n");
  w.write_file("out2", "");

  const e2e::process_result o = w.run({"RUN"});

  EXPECT_EQ(o.exit_status, 255) << o.out;  // two of its jobs were not valid
  const std::string status = w.read_file("status.txt");
  EXPECT_TRUE(contains(status, "Output file status.txt is already used by this run. \r\n"));
  EXPECT_TRUE(contains(status, "Input file out1 is the output of another job. \r\n"));
  EXPECT_EQ(count_of(status, "Job was run\r\n"), 1);
  // The record is whole text: nothing of a job's output or NUL bytes in it.
  EXPECT_EQ(status.find('\0'), std::string::npos);
  EXPECT_TRUE(contains(status, "\r\nThere are 1 valid jobs.\r\n"));
  EXPECT_EQ(w.read_file("out1"), e2e::fixture_output("upcase", "input 1\n"));
  EXPECT_EQ(w.read_file("out2"), "");
}

// Six entries of one machine let up to six jobs overlap there, while classic jobs share the fixed
// names /temp/infile and /temp/outfile. Without some ordering between them, one job could fetch
// the output of another. Every input text is different, so a swap would show.
TEST(Safety, ClassicJobsOnANameListedManyTimesGetTheirOwnOutput) {
  test_world w;
  w.add_host("n1");
  std::string list;
  for (int k = 1; k <= 12; ++k) {
    const std::string n = std::to_string(k);
    // Even numbers are classic and odd ones new, so both modes are mixed on the same machine.
    const bool classic = k % 2 == 0;
    list += job_line(classic ? "file" : "std", k);
    w.install_fixture(classic ? "upcase_classic" : "upcase", "p" + n);
    w.write_file("in" + n, "input " + n + "\n");
    w.write_file("out" + n, "");
  }
  w.write_file("joblist.txt", list);
  // Host names may be separated by spaces as well as by line breaks.
  w.write_file("hostlist.txt", "n1 n1 n1 n1 n1 n1\n");

  const e2e::process_result o = w.run({"RUN"});

  EXPECT_EQ(o.exit_status, 1) << o.out;
  for (int k = 1; k <= 12; ++k) {
    const std::string n = std::to_string(k);
    EXPECT_EQ(w.read_file("out" + n),
              e2e::fixture_output(k % 2 == 0 ? "upcase_classic" : "upcase", "input " + n + "\n"))
        << "job " << k;
  }
}

TEST(Safety, LongWordsAreCutAndShown) {
  test_world w;
  const std::string long_name(300, 'n');
  w.write_file("joblist.txt", "std " + long_name + " a b\n");
  w.write_file("hostlist.txt", "");
  const e2e::process_result o = w.run({"RUN"});
  EXPECT_TRUE(contains(w.read_file("status.txt"), "Executable file " + std::string(255, 'n') +
                                                      "... has a name that is not allowed. \r\n"));
  EXPECT_EQ(o.exit_status, 255);
}

TEST(Safety, AHugeWordNeedsNoMemory) {
  E2E_POSIX_ONLY("a memory limit (ulimit -v)");
  if (built_with_sanitizer())
    GTEST_SKIP() << "a memory limit cannot be set under a sanitizer";
  test_world w;
  // 512 MiB of NUL bytes, sparse on disk: one word with no white space in it.
  std::filesystem::resize_file(
      (std::ofstream(w.work + "/joblist.txt").close(), w.work + "/joblist.txt"), 512u << 20);
  w.write_file("hostlist.txt", "");
  start_options options;
  options.limits = "ulimit -v 262144";  // 256 MiB of address space
  // The word is twice as large as the address space allowed, so the run can finish only if it does
  // not hold the word whole. It counts as the first word of a job whose other words never come,
  // hence the incomplete job and 0 valid ones.
  const e2e::process_result o = w.run({"RUN"}, options);
  EXPECT_EQ(o.exit_status, 255) << o.err;
  EXPECT_TRUE(contains(o.out, crlf("*** ERROR in run() - job list ends with an incomplete job, "
                                   "which was not run \n")));
  EXPECT_TRUE(contains(w.read_file("status.txt"), "There are 0 valid jobs."));
}

TEST(Safety, AFifoAsAJobFileIsNotFoundAndBlocksNothing) {
  E2E_POSIX_ONLY("a FIFO");
  test_world w;
  w.add_host("node1");
  e2e::stage_jobs(w, std::vector<std::string>(1, "upcase"), "node1\n");
  ASSERT_TRUE(e2e::make_fifo(w.work + "/fifo"));
  w.write_file("joblist.txt", "std p1 fifo out1\n");
  const e2e::process_result o = w.run({"RUN"});
  EXPECT_TRUE(contains(w.read_file("status.txt"), "Input file fifo could not be found. \r\n"));
  EXPECT_EQ(o.exit_status, 255);
}

TEST(Safety, UtilitiesMissingFromThePathAreTheMastersFaultAndRunNothing) {
  struct test_case {
    std::vector<std::string> on_path;
    std::string lines;
  };
  // With both utilities missing, both are reported in one run, rcp before rsh.
  const test_case cases[] = {
      {{},
       "*** ERROR in run() - rcp is not on the PATH \n"
       "*** ERROR in run() - rsh is not on the PATH \n"},
      {{"rcp"}, "*** ERROR in run() - rsh is not on the PATH \n"},
      {{"rsh"}, "*** ERROR in run() - rcp is not on the PATH \n"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.lines);
    test_world w;
    w.add_host("h1");
    e2e::stage_jobs(w, {"upcase"}, "h1\n");
    start_options options;
    options.utilities_on_path = c.on_path;

    const e2e::process_result o = w.run({"RUN", "--log", "run.tsv"}, options);

    EXPECT_EQ(o.exit_status, 255);
    // The text before the errors is the end of the start lines, so the errors follow them directly
    // with no job started in between.
    EXPECT_TRUE(contains(o.out, "<<< \r\n" + crlf(c.lines))) << o.out;
    EXPECT_FALSE(contains(o.out, "Running ("));
    // The utilities are looked for before the status file and the log are created, so a run that
    // cannot work leaves neither behind.
    EXPECT_FALSE(w.file_exists("status.txt"));
    EXPECT_FALSE(w.file_exists("run.tsv"));
    EXPECT_TRUE(w.calls().empty());
  }

  test_world w;
  w.add_host("h1");
  w.write_file("f", "x");
  start_options options;
  // TRANSFER needs only rcp, so rsh is the one utility left on the path and rcp alone is reported.
  options.utilities_on_path = {"rsh"};
  const e2e::process_result o = w.run({"TRANSFER", "f", "h1"}, options);
  EXPECT_EQ(o.exit_status, 255);
  EXPECT_EQ(o.out, crlf("Transferring file f to host h1... \n"
                        "*** ERROR in transfer() - rcp is not on the PATH \n"));
}

TEST(Safety, AConsoleThatCannotBeWrittenStopsNothing) {
  for (start_options::console_kind console :
       {start_options::console_kind::CLOSED_PIPE, start_options::console_kind::CLOSED,
        start_options::console_kind::FULL}) {
    if (e2e::ON_WINDOWS && console == start_options::console_kind::FULL)
      continue;  // no /dev/full
    test_world w;
    w.add_host("h1");
    e2e::stage_jobs(w, std::vector<std::string>(3, "upcase"), "h1\n");
    start_options options;
    options.console = console;

    const e2e::process_result o = w.run({"RUN"}, options);

    EXPECT_EQ(o.exit_status, 255) << o.err;  // its messages were lost
    const std::vector<std::string> calls = w.calls();
    // Three new-mode jobs make two calls each, the test copy by rcp and the program by rsh. All
    // six are made although no message could be shown.
    EXPECT_EQ(calls.size(), 6u);
    for (int k = 1; k <= 3; ++k) {
      const std::string n = std::to_string(k);
      EXPECT_EQ(w.read_file("out" + n), e2e::fixture_output("upcase", "input " + n + "\n"));
    }
    EXPECT_TRUE(contains(w.read_file("status.txt"),
                         "h1 is a valid host.\r\n\r\nThere are 3 valid jobs.\r\n"));
    // Nothing of the run took the closed descriptor's place.
    EXPECT_EQ(w.read_file("joblist.txt").substr(0, 15), "std p1 in1 out1");
  }
}

TEST(Safety, SigtermToTheMasterAloneEndsTheRunCleanly) {
  E2E_POSIX_ONLY("a signal to the master alone");
  test_world w;
  w.add_host("h1");
  w.add_host("h2");
  e2e::stage_jobs(w, std::vector<std::string>(3, "upcase"), "h1\nh2\n");
  // Takes the place of the upcase program staged as p1, so job 1 is still running when the signal
  // is sent.
  w.install_fixture("hold", "p1");

  const e2e::started_binary run = w.start({"RUN"}, start_options());
  // The held file appears once the program is running and holds its process number. Signalling
  // earlier could stop the run before there was a program to end.
  ASSERT_TRUE(w.wait_for("held", 20));
  std::ifstream held(w.root + "/held");
  int program = 0;
  held >> program;
  // An empty or unreadable file leaves no positive number here, and the later check that the
  // process is gone would then mean nothing.
  ASSERT_GT(program, 0);
  e2e::send_terminate(run);
  const e2e::process_result o = w.finish(run);

  // The shell convention for an end by signal: 128 plus SIGTERM's number 15, so 143.
  EXPECT_EQ(o.exit_status, 128 + 15) << o.out;
  EXPECT_TRUE(contains(o.out, crlf("*** ERROR in run() - stopped by signal 15 \n")));
  EXPECT_TRUE(e2e::process_gone(program));
  const std::string status = w.read_file("status.txt");
  // Only the fate of job 1 is fixed. Jobs 2 and 3 may or may not have run on h2 before the signal,
  // so nothing is asked about them.
  EXPECT_TRUE(contains(status, "Job with outfile out1 failed.\r\n"));
  // A job ended by the stop does not count against its host.
  EXPECT_TRUE(contains(status, "h1 is a valid host.\r\n"));
  EXPECT_TRUE(contains(status, "\r\nThere are 3 valid jobs.\r\n"));
}

TEST(Safety, NamesAreShownEscapedOnATerminal) {
  E2E_POSIX_ONLY("a pseudo-terminal");
  test_world w;
  w.add_host("node1");
  start_options options;
  options.console = start_options::console_kind::PTY;
  // ESC ] 0 ; up to BEL sets a terminal's window title, and the bytes c2 9b are the UTF-8 form of
  // a control character that starts a terminal command. Both arguments are echoed, so both must
  // come out as visible \x text.
  const e2e::process_result o = w.run({"TRANSFER", "a\x1b]0;owned\x07", "node1\xc2\x9b"}, options);
  EXPECT_EQ(o.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(o.out.find('\x07'), std::string::npos);
  EXPECT_TRUE(
      contains(o.out, "Transferring file a\\x1b]0;owned\\x07 to host node1\\xc2\\x9b... \r\n"))
      << o.out;
  // The file name is refused as well as escaped, so the error line has to escape it a second time.
  EXPECT_TRUE(contains(o.out, "name a\\x1b]0;owned\\x07 is not allowed"));
  EXPECT_EQ(o.exit_status, 255);
}

// What the terminal_codes fixture writes on standard error, and what a terminal
// is to show of it.
const std::string LONG_X(65519, 'x');
const std::string CODES_WRITTEN =
    "terminal_codes: \x1b[2Jcleared\n"
    "terminal_codes: \x1b]0;pwned\x07\n"
    "terminal_codes: \xff\xfe\n"
    "terminal_codes: \xe2\x80\xaereversed\n"
    "terminal_codes: bare\rCR\n"
    "terminal_codes: CR LF\r\n"
    "terminal_codes: a\ttab\n"
    "terminal_codes: " +
    LONG_X + "\xc3\xa9\n";
const std::string CODES_SHOWN =
    "terminal_codes: \\x1b[2Jcleared\n"
    "terminal_codes: \\x1b]0;pwned\\x07\n"
    "terminal_codes: \\xff\\xfe\n"
    "terminal_codes: \\xe2\\x80\\xaereversed\n"
    "terminal_codes: bare\\x0dCR\n"
    "terminal_codes: CR LF\n"
    "terminal_codes: a\ttab\n"
    "terminal_codes: " +
    LONG_X + "\n\xc3\xa9\n";
// The same with each line's job and host, as a command with a pipe of its own has
// them; the piece past the longest held starts with an ellipsis.
std::string codes_labelled() {
  std::string out;
  for (size_t start = 0, end; (end = CODES_SHOWN.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = CODES_SHOWN.substr(start, end + 1 - start);
    out += "[h1 out1] " + std::string(line == "\xc3\xa9\n" ? "\xe2\x80\xa6" : "") + line;
  }
  return out;
}

// The terminal's bytes with the progress line's erasing taken out.
std::string without_erasing(std::string bytes) {
  for (size_t at; (at = bytes.find("\r\x1b[K")) != std::string::npos;)
    bytes.erase(at, 4);
  return bytes;
}
// Whether anything but a line end (the master's are CR LF) would act on the
// terminal: an ESC, a CR, a BEL, a byte that is no UTF-8, or U+202E.
bool acts_on_terminal(std::string bytes) {
  for (size_t at; (at = bytes.find("\r\n")) != std::string::npos;)
    bytes.erase(at, 1);
  return bytes.find_first_of("\x1b\r\x07\xff\xfe") != std::string::npos ||
         contains(bytes, "\xe2\x80\xae");
}

TEST(Safety, ACommandsStandardErrorOnATerminalIsShownAsNamesAre) {
  E2E_POSIX_ONLY("a pseudo-terminal");
  struct test_case {
    const char* what;
    start_options::console_kind console;
    bool stderr_pty;  // else merged into the console
    bool progress;
    const char* limits;
  };
  using console_kind = start_options::console_kind;
  const test_case cases[] = {
      {"standard output a file", console_kind::FILE, true, true, ""},
      {"one terminal, no progress line", console_kind::PTY, false, false, ""},
      {"one terminal with the progress line", console_kind::PTY, false, true, ""},
      // No descriptors to spare for a pipe per command: one pipe for all.
      {"no room for a pipe of its own", console_kind::FILE, true, true, "ulimit -n 256"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.what);
    test_world w;
    w.add_host("h1");
    e2e::stage_jobs(w, {"terminal_codes"}, "h1\n");
    start_options options;
    options.console = c.console;
    options.stderr_pty = c.stderr_pty;
    options.merge_stderr = !c.stderr_pty;
    options.limits = c.limits;
    std::vector<std::string> args = {"RUN"};
    if (!c.progress)
      args.push_back("--no-progress");

    const e2e::process_result o = w.run(args, options);

    EXPECT_EQ(o.exit_status, 1) << o.out;
    // With standard output a file, the progress line is drawn on standard error.
    const std::string terminal = without_erasing(c.stderr_pty ? o.err : o.out);
    EXPECT_FALSE(acts_on_terminal(terminal)) << terminal.substr(0, 2000);
    // The one pipe that commands share cannot tell whose a line is.
    const std::string shown = *c.limits ? CODES_SHOWN : codes_labelled();
    if (c.stderr_pty) {
      EXPECT_EQ(o.out.find('\x1b'), std::string::npos) << o.out.substr(0, 2000);
    }
    if (!c.progress) {
      EXPECT_TRUE(contains(o.out, shown)) << o.out.substr(0, 2000);
    } else {
      // Each line whole, the progress line drawn between them or not.
      for (size_t start = 0, end; (end = shown.find('\n', start)) != std::string::npos;
           start = end + 1) {
        const std::string line = shown.substr(start, end + 1 - start);
        EXPECT_TRUE(contains(terminal, line)) << line.substr(0, 60);
      }
    }
  }
}

TEST(Safety, ACommandsStandardErrorOnAFileIsAsItWroteIt) {
  // Standard output a file, or a terminal with the progress line.
  for (bool terminal : {false, true}) {
    if (terminal && e2e::ON_WINDOWS)
      continue;  // no pseudo-terminal there
    SCOPED_TRACE(terminal ? "standard output a terminal" : "standard output a file");
    test_world w;
    w.add_host("h1");
    e2e::stage_jobs(w, {"terminal_codes"}, "h1\n");
    start_options options;
    if (terminal)
      options.console = start_options::console_kind::PTY;
    const e2e::process_result o = w.run({"RUN"}, options);
    EXPECT_EQ(o.exit_status, 1) << o.out;
    EXPECT_EQ(o.err, CODES_WRITTEN);
  }
}

TEST(Safety, TransfersRcpLinesAreShownAsNamesAreOnATerminalAndAsWrittenOnAFile) {
  E2E_POSIX_ONLY("a pseudo-terminal");
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "standard error a terminal" : "standard error a file");
    test_world w;
    w.add_host("h1");
    w.write_file("data.txt", "some data\n");
    file_bytes::spill(w.root + "/hosts/h1/says", CODES_WRITTEN);
    start_options options;
    options.stderr_pty = terminal;
    const e2e::process_result o = w.run({"TRANSFER", "data.txt", "h1"}, options);
    EXPECT_EQ(o.exit_status, 1) << o.out;
    EXPECT_EQ(o.err, terminal ? CODES_SHOWN : CODES_WRITTEN);
  }
}

TEST(Safety, EachConsoleMessageIsWrittenOutAtOnce) {
  // The second job watches the console file for the first job's failure line
  // while it runs: with a held-back console it would see nothing.
  test_world w;
  w.add_host("h1");
  w.add_host("h2");
  e2e::stage_jobs(w, std::vector<std::string>(2, "upcase"), "h1\nh2\n");
  w.install_fixture("fail", "p1");
  // The two jobs hold different hosts, so the watcher can run while job 1 fails. In new mode what
  // it prints becomes out2, which is how its finding reaches the test.
  w.install_fixture("watch_console", "p2");
  const e2e::process_result o = w.run({"RUN"});
  EXPECT_EQ(w.read_file("out2"), "seen\n");
  EXPECT_EQ(o.exit_status, 255);
}

TEST(Safety, AWorkerThatCannotStartFailsItsJob) {
  E2E_POSIX_ONLY("a stack and memory limit (ulimit)");
  if (built_with_sanitizer())
    GTEST_SKIP() << "a memory limit cannot be set under a sanitizer";
  // With a report, the thread that redraws it cannot start either: the run goes
  // on without it and writes the report once at its end.
  for (const bool report : {false, true}) {
    SCOPED_TRACE(report ? "with a report" : "without");
    test_world w;
    w.add_host("h1");
    e2e::stage_jobs(w, std::vector<std::string>(2, "upcase"), "h1\n");
    start_options options;
    // Each thread asks for a 1 GiB stack, more than the address space allows.
    options.limits = "ulimit -s 1048576 && ulimit -v 262144";
    // Both rounds must report the same failed job. Only the second also asks for a report file.
    std::vector<std::string> args = {"RUN"};
    if (report)
      args.push_back("--report=report.html");
    const e2e::process_result o = w.run(args, options);
    EXPECT_EQ(o.exit_status, 255) << o.err;
    EXPECT_TRUE(contains(o.out, crlf("*** ERROR in run() - unable to start a worker for job with "
                                     "outfile out1 \n")));
    EXPECT_TRUE(contains(w.read_file("status.txt"), "Job with outfile out1 failed.\r\n"));
    if (report) {
      // Searching backwards from position 0 can match only at the start, so this asks whether the
      // report begins with the doctype.
      EXPECT_EQ(w.read_file("report.html").rfind("<!DOCTYPE html>", 0), 0u) << o.err;
    }
  }
}

}  // namespace

namespace {

TEST(Safety, ListsSavedWithAByteOrderMarkReadAsWithout) {
  test_world w;
  w.add_host("node1");
  e2e::stage_jobs(w, {"upcase"}, "");
  // The mark is glued to the first word of the list. If it were kept, the mode word would no
  // longer be std and the first job would not be read as new mode.
  w.write_file("joblist.txt", "\xef\xbb\xbf" + w.read_file("joblist.txt"));
  // The CR LF ending is tested along with the mark: neither may become part of the host name.
  w.write_file("hostlist.txt", "\xef\xbb\xbfnode1\r\n");

  const e2e::process_result o = w.run({"RUN"});

  EXPECT_EQ(o.exit_status, 1) << o.out;
  const std::string status = w.read_file("status.txt");
  EXPECT_TRUE(contains(status, "Mode is new. \r\n")) << status;
  EXPECT_TRUE(contains(status, "\r\nnode1 is a valid host.\r\n"));
  EXPECT_TRUE(contains(o.out, "Job with outfile out1 completed"));
}

TEST(Safety, CharactersThatHideOrTurnTextAroundAreShownEscaped) {
  test_world w;
  // A zero-width space and a right-to-left override in names of the lists.
  w.write_file("joblist.txt", "std p\xe2\x80\x8b in out\xe2\x80\xae\n");
  // The literal is split because a hex escape takes every hex digit that follows, so the 1 would
  // be read as part of \xbf. In the middle of a name these bytes are not a byte order mark to skip
  // but part of the name.
  w.write_file("hostlist.txt",
               "node\xef\xbb\xbf"
               "1\n");
  const e2e::process_result o = w.run({"RUN"});
  const std::string status = w.read_file("status.txt");
  // The names are allowed, unlike those with path parts: the files are merely not found, and the
  // hidden characters are shown as their bytes.
  EXPECT_TRUE(contains(status, "Executable file p\\xe2\\x80\\x8b could not be found. \r\n"));
  EXPECT_TRUE(contains(status, "Output file out\\xe2\\x80\\xae could not be found. \r\n"));
  // This host was never set up, yet it is listed as valid: a host loses that standing only when it
  // is tried, and no job here was valid.
  EXPECT_TRUE(contains(status, "node\\xef\\xbb\\xbf1 is a valid host.\r\n"));
  // Both characters start with the bytes e2 80, so one search covers the two of them.
  EXPECT_EQ(o.out.find("\xe2\x80"), std::string::npos);
}

TEST(Safety, AHostThatCannotRunThreeJobsInARowIsNoLongerUsed) {
  test_world w;
  w.add_host("node1");
  // Its test copy passes, every rsh ends with 255.
  std::ofstream(w.root + "/hosts/node1/answers_255") << "";
  // One host takes the four jobs in turn, so jobs 1 to 3 are the three failures in a row and job 4
  // is left without a host.
  e2e::stage_jobs(w, std::vector<std::string>(4, "upcase"), "node1\n");

  const e2e::process_result o = w.run({"RUN"});

  const std::string given_up = crlf(
      "*** ERROR in job_worker() - host node1 failed 3 jobs in a row (status 255) and is "
      "no longer used \n");
  EXPECT_EQ(count_of(o.out, given_up), 1) << o.out;
  // Right after the third job's failed line.
  const size_t third_failed = o.out.find("job with outfile out3 failed at ");
  ASSERT_NE(third_failed, std::string::npos) << o.out;
  // The first line break after the third job's message ends its line, so the notice must start one
  // character later, with no other message in between.
  EXPECT_EQ(o.out.find(given_up), o.out.find('\n', third_failed) + 1) << o.out;
  EXPECT_TRUE(contains(o.out, "no valid host left for 1 waiting jobs"));
  const std::string status = w.read_file("status.txt");
  EXPECT_TRUE(contains(status, "node1 is not a valid host.\r\n"));
  EXPECT_TRUE(contains(status, "Job with outfile out4 was not run.\r\n"));
  EXPECT_EQ(o.exit_status, 255);
}

TEST(Safety, AStopWhileTheJobListIsReadEndsTheSetUp) {
  E2E_POSIX_ONLY("a signal to the master alone");
  test_world w;
  w.add_host("h1");
  // Enough lines that reading them all takes seconds.
  std::string list;
  // None of the named files exist, so every line that is read adds a "Job was not run" to the
  // status file. That makes the number of lines read countable afterwards.
  for (int k = 0; k < 400000; ++k)
    list += "std p in out" + std::to_string(k) + "\n";
  w.write_file("joblist.txt", list);
  w.write_file("hostlist.txt", "h1\n");

  const e2e::started_binary run = w.start({"RUN"}, start_options());
  // The status file is created before the list has been read through, so its appearance marks a
  // moment when the signal lands during set-up.
  ASSERT_TRUE(w.wait_for("work/status.txt", 20));
  e2e::send_terminate(run);
  const e2e::process_result o = w.finish(run);

  EXPECT_EQ(o.exit_status, 128 + 15) << o.out;
  EXPECT_TRUE(contains(o.out, crlf("*** ERROR in run() - stopped by signal 15 \n")));
  const std::string status = w.read_file("status.txt");
  // Fewer sections than lines shows that reading stopped early instead of going through the whole
  // list first.
  EXPECT_LT(count_of(status, "Job was not run"), 400000);
  // Even a stopped set-up closes the status file with its host lines and job count. h1 was never
  // tried, so it still counts as valid.
  EXPECT_TRUE(contains(status, "h1 is a valid host.\r\n\r\nThere are 0 valid jobs.\r\n"));
}

}  // namespace
