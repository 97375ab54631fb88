// End-to-end: RUN's start-up, the errors opening its three files, and the job
// sections of status.txt. The host list is empty throughout, so no job runs.
#include <gtest/gtest.h>
#include <time.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support/world.h"

namespace {

using e2e::crlf;
using e2e::test_world;

// Expected text is written with "\n" and passed through crlf() when compared. The space before the
// line break is part of the text, because the comparison is byte for byte.
const std::string BREAK_OUT = "  >>> Ctrl-C to break-out <<< \n";

// Formats one second of local time as 24 characters, for example "Sat Mar 07 09:05:02 2026". %d
// pads the day with a zero, so the day takes two digits, as the pattern in the first test expects.
std::string time_text_at(time_t t) {
  tm local = e2e::local_time_of(t);
  char text[64];
  strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &local);  // C locale: English names
  return text;
}

// Runs RUN, checks its two start-up lines against the clock read around the
// run, and returns the console text that follows them.
std::string run_past_startup(const test_world& w, e2e::process_result* outcome) {
  // The two clock readings bracket the run, so the second that RUN printed must lie between them,
  // both ends included.
  const time_t before = time(nullptr);
  *outcome = w.run({"RUN"});
  const time_t after = time(nullptr);
  const std::string& out = outcome->out;
  // A run may cross a second boundary, so each candidate is tried: with before = 100 and after =
  // 102, the texts for 100, 101 and 102. Only the front of the output is compared. Output shorter
  // than the start-up text simply fails to match.
  for (time_t t = before; t <= after; ++t) {
    const std::string startup =
        crlf("Starting master for remote runs at " + time_text_at(t) + "... \n" + BREAK_OUT);
    if (out.compare(0, startup.size(), startup) == 0)
      return out.substr(startup.size());
  }
  // This failure does not stop the test. The whole output goes back to the caller, whose own
  // comparison then also runs on the text with its start-up lines still in place.
  ADD_FAILURE() << "no start-up lines with the time of the run in:\n" << out;
  return out;
}

TEST(RunSetup, StartUpLinesCarryTheLocalTime) {
  test_world w;
  w.write_file("joblist.txt", "");
  w.write_file("hostlist.txt", "");
  e2e::process_result o;
  run_past_startup(w, &o);
  // The time text's form on its own, should the clock check above have failed.
  const std::string first = o.out.substr(0, o.out.find('\n') + 1);
  // The pattern takes in the line break, because the text cut out above runs up to and including
  // the first "\n". Output with no "\n" gives npos + 1 = 0, so an empty string, which cannot
  // match.
  const char* form =
      "Starting master for remote runs at "
      "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
      "[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\\.\\.\\. \r\n";
  EXPECT_TRUE(std::regex_match(first, std::regex(form))) << first;
}

// One way of spoiling the folder and the one console message it must lead to. prepare runs in a
// new test_world before RUN starts, and error is written with "\n".
struct open_case {
  const char* label;
  std::function<void(test_world&)> prepare;
  const char* error;
  bool posix_only = false;  // a FIFO or a device in the run's folder
};

// The console must hold exactly one error after the start-up lines. With neither list present that
// is the job list's error, so the job list has to be reported before the host list.
TEST(RunSetup, AFileThatCannotBeOpenedEndsTheRunAndLeavesTheStatusFileAlone) {
  const std::vector<open_case> cases = {
      {"no job list", [](test_world& w) { w.write_file("hostlist.txt", "node1\n"); },
       "*** ERROR in run() - unable to open job list joblist.txt \n"},
      {"neither list", [](test_world&) {},
       "*** ERROR in run() - unable to open job list joblist.txt \n"},
      {"no host list", [](test_world& w) { w.write_file("joblist.txt", "std p.exe a.in a.out\n"); },
       "*** ERROR in run() - unable to open host list hostlist.txt \n"},
      {"job list is a directory",
       [](test_world& w) {
         std::filesystem::create_directory(w.work + "/joblist.txt");
         w.write_file("hostlist.txt", "node1\n");
       },
       "*** ERROR in run() - unable to open job list joblist.txt \n"},
      // Neither blocks the run nor feeds it endless bytes.
      {"job list is a FIFO",
       [](test_world& w) {
         // Nothing opens the other end of this FIFO, so a plain blocking open for reading would
         // wait forever and the test would hang.
         e2e::make_fifo(w.work + "/joblist.txt");
         w.write_file("hostlist.txt", "node1\n");
       },
       "*** ERROR in run() - unable to open job list joblist.txt \n", true},
      {"host list is a FIFO",
       [](test_world& w) {
         // The job list has to be readable here, or the run would stop at it and never get to the
         // host list's error.
         w.write_file("joblist.txt", "std p.exe a.in a.out\n");
         e2e::make_fifo(w.work + "/hostlist.txt");
       },
       "*** ERROR in run() - unable to open host list hostlist.txt \n", true},
      {"job list leads to /dev/zero",
       [](test_world& w) {
         std::filesystem::create_symlink("/dev/zero", w.work + "/joblist.txt");
         w.write_file("hostlist.txt", "node1\n");
       },
       "*** ERROR in run() - unable to open job list joblist.txt \n", true},
  };
  for (const open_case& c : cases) {
    // Passes over this row alone, so the portable rows still run on Windows.
    if (e2e::ON_WINDOWS && c.posix_only)
      continue;
    SCOPED_TRACE(c.label);
    test_world w;
    c.prepare(w);
    // Put in place before the run and compared afterwards. A run that emptied or replaced
    // status.txt before both lists were open would fail the check below.
    w.write_file("status.txt", "old record\r\n");
    e2e::process_result o;
    EXPECT_EQ(run_past_startup(w, &o), crlf(c.error));
    // Set-up errors end with 255. A run that gets through the set-up with no valid job ends with
    // 1, as check_status() expects.
    EXPECT_EQ(o.exit_status, 255);
    EXPECT_EQ(w.read_file("status.txt"), "old record\r\n");
    EXPECT_TRUE(w.calls().empty());
  }
}

// What the console says once set-up found nothing to run.
const char NO_VALID_JOB[] = "*** ERROR in run() - no valid job in joblist.txt (see status.txt) \n";

TEST(RunSetup, AStatusFileThatCannotBeWrittenFailsTheRun) {
  E2E_POSIX_ONLY("/dev/full");
  test_world w;
  w.write_file("joblist.txt", "");
  w.write_file("hostlist.txt", "node1\n");
  // The full device itself, made in the folder: a link to it is never written through.
  if (!e2e::make_full_device(w.work + "/status.txt"))
    GTEST_SKIP() << "needs root, to make a device node";
  e2e::process_result o;
  EXPECT_EQ(run_past_startup(w, &o),
            crlf(std::string(NO_VALID_JOB) +
                 "*** ERROR in run() - unable to write status file status.txt \n"));
  EXPECT_EQ(o.exit_status, 255);
}

// A failed read can look like the end of the file. If the two were not told apart, the run would
// take the list as empty and carry on, so each list has its own error message for this.
TEST(RunSetup, AListThatCannotBeReadFailsTheRun) {
  E2E_POSIX_ONLY("/proc/self/mem");
  // Reading a process's own memory file from its start fails (EIO): a regular file
  // that opens but cannot be read.
  const std::vector<open_case> cases = {
      {"job list read error",
       [](test_world& w) {
         std::filesystem::create_symlink("/proc/self/mem", w.work + "/joblist.txt");
         w.write_file("hostlist.txt", "node1\n");
       },
       "*** ERROR in run() - unable to read job list joblist.txt \n"},
      {"host list read error",
       [](test_world& w) {
         // An empty job list reads without error, which lets the run get as far as the host list.
         w.write_file("joblist.txt", "");
         std::filesystem::create_symlink("/proc/self/mem", w.work + "/hostlist.txt");
       },
       "*** ERROR in run() - unable to read host list hostlist.txt \n"},
  };
  for (const open_case& c : cases) {
    SCOPED_TRACE(c.label);
    test_world w;
    c.prepare(w);
    e2e::process_result o;
    EXPECT_EQ(run_past_startup(w, &o), crlf(c.error));
    EXPECT_EQ(o.exit_status, 255);
    EXPECT_TRUE(w.calls().empty());
  }
}

TEST(RunSetup, AStatusFileThatCannotBeCreatedEndsTheRun) {
  test_world w;
  // None of the three files this job names exists, yet the only console text expected is the error
  // about status.txt.
  w.write_file("joblist.txt", "std p.exe a.in a.out\n");
  w.write_file("hostlist.txt", "");
  // Root may write a read-only file, but nobody can replace a directory.
  std::filesystem::create_directory(w.work + "/status.txt");
  e2e::process_result o;
  EXPECT_EQ(run_past_startup(w, &o),
            crlf("*** ERROR in run() - unable to open status file status.txt \n"));
  EXPECT_EQ(o.exit_status, 255);
}

// Sections of jobs whose files are all there.
std::string good(const std::string& mode_line, const std::string& exe, const std::string& in,
                 const std::string& out) {
  // "Job was run" is the closing line of an accepted job's section. It appears even in these
  // tests, where no host exists and the summary goes on to say that the same job was not run.
  return mode_line + "Executable file " + exe + " found. \nInput file " + in +
         " found. \nOutput file " + out + " found. \nJob was run\n\n";
}
// Expected section for the mode words file, File and FILE.
std::string classic(const std::string& exe, const std::string& in, const std::string& out) {
  return good("Mode is classic. \n", exe, in, out);
}
// Expected section for the mode words std, Std and STD.
std::string fresh(const std::string& exe, const std::string& in, const std::string& out) {
  return good("Mode is new. \n", exe, in, out);
}

// One job list and what status.txt must hold after it. run_status_cases() supplies the files that
// the jobs name, and check_status() does the comparing.
struct status_case {
  const char* label;
  std::string job_list;
  std::string sections;                 // expected, written with "\n"
  // Names stand here as status.txt shows them, so one with a stray byte is given in its escaped
  // form.
  std::vector<std::string> valid_outs;  // output names of the valid jobs, in order
  bool incomplete = false;              // the list ends inside a group
};

const char INCOMPLETE[] =
    "*** ERROR in run() - job list ends with an incomplete job, which was not run \n";

// With no host, a run that goes on past the set-up can only end by reporting
// every valid job as not run; the sections must stand first either way.
std::string summary_without_hosts(const std::vector<std::string>& valid_outs) {
  // For a.out and b.out the result is a "was not run." line for each, an empty line, then "There
  // are 2 valid jobs." With no valid job only the empty line and a count of 0 remain.
  std::string text;
  for (const std::string& out : valid_outs)
    text += "Job with outfile " + out + " was not run.\n";
  return text + "\nThere are " + std::to_string(valid_outs.size()) + " valid jobs.\n";
}

void check_status(const test_world& w, const status_case& c, const e2e::process_result& o,
                  const std::string& console) {
  const std::string status = w.read_file("status.txt");
  const std::string sections = crlf(c.sections);
  ASSERT_EQ(status.substr(0, sections.size()), sections);
  const std::string rest = status.substr(sections.size());
  if (!rest.empty()) {
    EXPECT_EQ(rest, crlf(summary_without_hosts(c.valid_outs)));
  }
  const bool reported = console.find(crlf(INCOMPLETE)) != std::string::npos;
  EXPECT_EQ(reported, c.incomplete) << console;
  // A batch that could run nothing is no success, and the console says why.
  if (c.valid_outs.empty()) {
    EXPECT_EQ(o.exit_status, 255);
    EXPECT_EQ(console, crlf(std::string(c.incomplete ? INCOMPLETE : "") + NO_VALID_JOB));
  }
  EXPECT_TRUE(w.calls().empty());
}

// Each case gets a new test_world holding the same small files, so a name such as q.exe is missing
// by design. extra can add further files to every case.
void run_status_cases(const std::vector<status_case>& cases,
                      const std::function<void(test_world&)>& extra = nullptr) {
  for (const status_case& c : cases) {
    SCOPED_TRACE(c.label);
    test_world w;
    for (const char* name :
         {"p.exe", "a.in", "a.out", "b.in", "b.out", "a2.out", "a3.out", "b2.out", "b3.out"})
      w.write_file(name, "x\n");
    // A directory that cases can name where a file is expected.
    std::filesystem::create_directory(w.work + "/dir");
    if (extra)
      extra(w);
    // Both lists and the old status file are written after extra has run, so extra cannot change
    // them.
    w.write_file("joblist.txt", c.job_list);
    w.write_file("hostlist.txt", "");
    // The old record has to be gone after the run. The sections are compared from the first byte
    // of status.txt, so a run that appended to it would fail.
    w.write_file("status.txt", "stale record of an older run\r\n");
    e2e::process_result o;
    const std::string console = run_past_startup(w, &o);
    check_status(w, c, o, console);
  }
}

// Each mode is accepted in three spellings: lower case, capitalised and upper case. Other mixtures
// such as sTd are refused.
TEST(RunSetup, ModeWordsSelectTheModeOrMakeTheJobInvalid) {
  // A bad mode does not end the checks on a job: its three files are still looked up and reported.
  const std::string invalid_tail =
      "Executable file p.exe found. \nInput file a.in found. \nOutput file a.out found. \n"
      "Job was not run\n\n";
  run_status_cases({
      {"the six mode words",
       "file p.exe a.in a.out\nFile p.exe a.in a2.out\nFILE p.exe a.in a3.out\n"
       "std p.exe b.in b.out\nStd p.exe b.in b2.out\nSTD p.exe b.in b3.out\n",
       classic("p.exe", "a.in", "a.out") + classic("p.exe", "a.in", "a2.out") +
           classic("p.exe", "a.in", "a3.out") + fresh("p.exe", "b.in", "b.out") +
           fresh("p.exe", "b.in", "b2.out") + fresh("p.exe", "b.in", "b3.out"),
       {"a.out", "a2.out", "a3.out", "b.out", "b2.out", "b3.out"}},
      {"other spellings",
       "sTd p.exe a.in a.out\nfILE p.exe a.in a.out\nstdx p.exe a.in a.out\n"
       "new p.exe a.in a.out\n",
       "Mode sTd is not valid. \n" + invalid_tail + "Mode fILE is not valid. \n" + invalid_tail +
           "Mode stdx is not valid. \n" + invalid_tail + "Mode new is not valid. \n" + invalid_tail,
       {}},
  });
}

// Every part of a job is checked even after one has failed, so the fourth job reports four faults.
// The good job at the end shows that bad ones do not stop the list. A directory is reported like a
// missing file.
TEST(RunSetup, JobFilesThatCannotBeOpenedMakeTheJobInvalid) {
  run_status_cases({
      {"each file missing in turn, and all three with a bad mode",
       "std q.exe a.in a.out\nstd p.exe q.in a.out\nstd p.exe a.in q.out\nsTd q.exe q.in q.out\n"
       "std p.exe a.in a.out\n",
       "Mode is new. \nExecutable file q.exe could not be found. \nInput file a.in found. \n"
       "Output file a.out found. \nJob was not run\n\n"
       "Mode is new. \nExecutable file p.exe found. \nInput file q.in could not be found. \n"
       "Output file a.out found. \nJob was not run\n\n"
       "Mode is new. \nExecutable file p.exe found. \nInput file a.in found. \n"
       "Output file q.out could not be found. \nJob was not run\n\n"
       "Mode sTd is not valid. \nExecutable file q.exe could not be found. \n"
       "Input file q.in could not be found. \nOutput file q.out could not be found. \n"
       "Job was not run\n\n" +
           fresh("p.exe", "a.in", "a.out"),
       {"a.out"}},
      {"a directory in each place",
       "file dir a.in a.out\nfile p.exe dir a.out\nfile p.exe a.in dir\n",
       "Mode is classic. \nExecutable file dir could not be found. \nInput file a.in found. \n"
       "Output file a.out found. \nJob was not run\n\n"
       "Mode is classic. \nExecutable file p.exe found. \nInput file dir could not be found. \n"
       "Output file a.out found. \nJob was not run\n\n"
       "Mode is classic. \nExecutable file p.exe found. \nInput file a.in found. \n"
       "Output file dir could not be found. \nJob was not run\n\n",
       {}},
  });
}

TEST(RunSetup, NamesThatWouldChangeACommandMakeTheJobInvalid) {
  const std::string long99(99, 'n');
  // The first two high bytes form a valid UTF-8 character. \xe9 is followed by a dot, so it forms
  // none and counts as a stray byte.
  const std::string high = "\xc3\xa9t\xe9.exe";         // bytes 128 to 255 are allowed
  // The doubled backslash makes this the four characters \xe9 in the expected text, while the
  // valid pair before it is shown unchanged.
  const std::string high_shown = "\xc3\xa9t\\xe9.exe";  // the stray byte shown escaped
  // Every refused name exists as a file, so only the name rule can refuse it.
  const std::vector<std::string> refused = {"a;b",  "$(x)", "-o",  "x|y", "a'b",  "a*b",
                                            "a\"b", "a`b",  "a>b", "a&b", "a\\b", "~x"};
  // The first list uses each of the twelve refused names once: three jobs with a single bad name,
  // in a different place each time, then three jobs with a bad name in all three places.
  run_status_cases(
      {
          {"refused names in each place",
           "std a;b a.in a.out\nstd p.exe $(x) a.out\nstd p.exe a.in -o\n"
           "std x|y a'b a*b\nstd a\"b a`b a>b\nstd a&b a\\b ~x\n",
           "Mode is new. \nExecutable file a;b has a name that is not allowed. \n"
           "Input file a.in found. \nOutput file a.out found. \nJob was not run\n\n"
           "Mode is new. \nExecutable file p.exe found. \n"
           "Input file $(x) has a name that is not allowed. \nOutput file a.out found. \n"
           "Job was not run\n\n"
           "Mode is new. \nExecutable file p.exe found. \nInput file a.in found. \n"
           "Output file -o has a name that is not allowed. \nJob was not run\n\n"
           "Mode is new. \nExecutable file x|y has a name that is not allowed. \n"
           "Input file a'b has a name that is not allowed. \n"
           "Output file a*b has a name that is not allowed. \nJob was not run\n\n"
           "Mode is new. \nExecutable file a\"b has a name that is not allowed. \n"
           "Input file a`b has a name that is not allowed. \n"
           "Output file a>b has a name that is not allowed. \nJob was not run\n\n"
           "Mode is new. \nExecutable file a&b has a name that is not allowed. \n"
           "Input file a\\b has a name that is not allowed. \n"
           "Output file ~x has a name that is not allowed. \nJob was not run\n\n",
           {}},
          {"allowed names with every allowed kind of byte",
           "std p.exe sub/a+b@c_d-e.F9 " + high + "\nstd " + long99 + " a.in a.out\n",
           fresh("p.exe", "sub/a+b@c_d-e.F9", high_shown) + fresh(long99, "a.in", "a.out"),
           {high_shown, "a.out"}},
      },
      [&](test_world& w) {
        for (const std::string& name : refused)
          w.write_file(name, "x\n");
        // The allowed names must exist too, or their sections would say "could not be found" and
        // tell nothing about the name rule.
        for (const std::string& name : {std::string("sub/a+b@c_d-e.F9"), high, long99})
          w.write_file(name, "x\n");
      });
}

// Jobs are groups of four words, wherever the lines break. In the lone CR case the CR is dropped,
// so the first job's output becomes "a.outfile", and p.exe, b.in and b.out are left as an
// incomplete group of three.
TEST(RunSetup, TheJobListIsReadAsWordsOfText) {
  // Several layouts of the same eight words must give this one result. In the lists below, "\x1a"
  // is a literal of its own because a following "f" would be read as another hex digit.
  const std::string two = fresh("p.exe", "a.in", "a.out") + classic("p.exe", "b.in", "b.out");
  run_status_cases({
      {"LF line ends", "std p.exe a.in a.out\nfile p.exe b.in b.out\n", two, {"a.out", "b.out"}},
      {"CR LF line ends",
       "std p.exe a.in a.out\r\nfile p.exe b.in b.out\r\n",
       two,
       {"a.out", "b.out"}},
      {"no final line break",
       "std p.exe a.in a.out\nfile p.exe b.in b.out",
       two,
       {"a.out", "b.out"}},
      {"any white space, jobs across and within lines",
       "\n\t std\tp.exe\n\n a.in  a.out file p.exe\v\fb.in\r\n\r\nb.out \n\n",
       two,
       {"a.out", "b.out"}},
      {"byte 26 ends the list",
       "std p.exe a.in a.out\n\x1a"
       "file p.exe b.in b.out\n",
       fresh("p.exe", "a.in", "a.out"),
       {"a.out"}},
      {"byte 26 right after the last word",
       "std p.exe a.in a.out\nfile p.exe b.in b.out\x1a\nstd p.exe a.in a.out\n",
       two,
       {"a.out", "b.out"}},
      {"a CR alone joins the words around it",
       "std p.exe a.in a.out\rfile p.exe b.in b.out\r\n",
       "Mode is new. \nExecutable file p.exe found. \nInput file a.in found. \n"
       "Output file a.outfile could not be found. \nJob was not run\n\n",
       {},
       true},
      {"an incomplete last group",
       "std p.exe a.in a.out\nfile p.exe b.in\n",
       fresh("p.exe", "a.in", "a.out"),
       {"a.out"},
       true},
      {"a single word", "std", "", {}, true},
      {"an empty list", "", "", {}},
      {"white space only",
       "\r\n \t\n\x1a"
       "std p.exe a.in a.out\n",
       "",
       {}},
  });
}

// The table takes 250 valid jobs. The 251st passes every check but must still be marked as not
// run, and be named on the console.
TEST(RunSetup, ValidJobsBeyondTheTableAreNotRun) {
  status_case c{"251 valid jobs", "", "", {}};
  test_world w;
  // The jobs share one program and one input, but each has its own output file, o0 to o249, so the
  // summary's names can be told apart and their order checked.
  for (int i = 0; i < 250; ++i) {
    const std::string out = "o" + std::to_string(i);
    c.job_list += "std p.exe a.in " + out + "\n";
    c.sections += fresh("p.exe", "a.in", out);
    c.valid_outs.push_back(out);
    w.write_file(out, "");
  }
  // This job is left out of valid_outs, so a summary, if there is one, must count 250 jobs and not
  // list b.out.
  c.job_list += "std p.exe b.in b.out\n";
  // The same text as fresh() would give, except for the last line.
  c.sections +=
      "Mode is new. \nExecutable file p.exe found. \nInput file b.in found. \n"
      "Output file b.out found. \nJob was not run\n\n";
  for (const char* name : {"p.exe", "a.in", "a.out", "b.in", "b.out"})
    w.write_file(name, "x\n");
  w.write_file("joblist.txt", c.job_list);
  w.write_file("hostlist.txt", "");
  e2e::process_result o;
  const std::string console = run_past_startup(w, &o);
  check_status(w, c, o, console);
  // check_status() does not compare the console when there are valid jobs, so the message is
  // looked for here. Other console text may surround it.
  EXPECT_NE(console.find(crlf("*** ERROR in run() - more than 250 valid jobs: job with outfile "
                              "b.out was not run \n")),
            std::string::npos)
      << console;
}

}  // namespace
