// End-to-end tests of RUN on simulated hosts: console and status file compared byte
// for byte (times masked), and the commands each job ran read from the call log.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "support/world.h"

namespace {

using e2e::crlf;
using e2e::test_world;

const std::string TIME = "<time>";

// Every 24-character time text becomes kTime, so whole outputs can be compared.
std::string mask_times(const std::string& text) {
  static const std::regex time_text(
      "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
      "[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}");
  return std::regex_replace(text, time_text, TIME);
}

struct job_case {
  std::string mode_word;  // as written in the job list
  std::string exe, in, out;
  std::string fixture;    // the program installed as exe
  bool has_input = true;  // false: the input file is missing, so the job is invalid
};

bool is_classic(const job_case& j) {
  return j.mode_word == "file" || j.mode_word == "FILE";
}

// Job k: program pK, input inK.txt, output outK.txt. Names are distinct across jobs
// and hosts, so every logged call can be told apart by job.
job_case new_job(int k, const std::string& fixture = "upcase") {
  const std::string n = std::to_string(k);
  return {"std", "p" + n, "in" + n + ".txt", "out" + n + ".txt", fixture};
}
job_case classic_job(int k, const std::string& fixture = "upcase_classic") {
  job_case j = new_job(k, fixture);
  j.mode_word = "file";
  return j;
}

std::string input_text(const job_case& j) {
  return "input of " + j.in + "\n";
}
std::string stale_output(const job_case& j) {
  return "old " + j.out + "\n";
}

// What the fixture program leaves in the output file when the job completes.
std::string program_output(const job_case& j) {
  return e2e::fixture_output(j.fixture, input_text(j));
}
const char FAIL_OUTPUT[] = "fail: giving up\n";

void stage(test_world& w, const std::vector<job_case>& jobs, const std::string& hostlist) {
  std::string list;
  for (const job_case& j : jobs) {
    list += j.mode_word + " " + j.exe + " " + j.in + " " + j.out + "\n";
    w.install_fixture(j.fixture, j.exe);
    if (j.has_input)
      w.write_file(j.in, input_text(j));
    w.write_file(j.out, stale_output(j));
  }
  w.write_file("joblist.txt", list);
  w.write_file("hostlist.txt", hostlist);
}

std::string section(const job_case& j) {
  std::string s = is_classic(j) ? "Mode is classic. \n" : "Mode is new. \n";
  s += "Executable file " + j.exe + " found. \n";
  s += "Input file " + j.in + (j.has_input ? " found. \n" : " could not be found. \n");
  s += "Output file " + j.out + " found. \n";
  s += j.has_input ? "Job was run\n\n" : "Job was not run\n\n";
  return s;
}

// Console messages, as the binary writes them (CR LF), times masked.
const std::string START_LINES =
    crlf("Starting master for remote runs at " + TIME + "... \n  >>> Ctrl-C to break-out <<< \n");
std::string started(const job_case& j, const std::string& host) {
  return crlf("Running (" + j.exe + " " + j.in + " " + j.out + ") on " + host + " at " + TIME +
              " \n");
}
std::string completed(const job_case& j) {
  return crlf("Job with outfile " + j.out + " completed at " + TIME + " \n");
}
std::string failed(const job_case& j) {
  return crlf("*** ERROR in job_worker() - job with outfile " + j.out + " failed at " + TIME +
              " \n");
}
std::string no_host_left(int waiting) {
  return crlf("*** ERROR in run() - no valid host left for " + std::to_string(waiting) +
              " waiting jobs \n");
}

enum class end_kind { REFUSED, RAN, PROGRAM_FAILED };
struct attempt_case {
  std::string host;
  end_kind end;
};

// The calls one attempt of a job makes: the test copy, then the job's commands up to
// the first that fails.
std::vector<std::string> attempt_calls(const job_case& j, const attempt_case& a) {
  const std::string& h = a.host;
  std::vector<std::string> c{"rcp -b /Taskvane/" + j.exe + " " + h + ":/temp"};
  if (a.end == end_kind::REFUSED)
    return c;
  if (is_classic(j)) {
    c.push_back("rcp -b /Taskvane/" + j.in + " " + h + ":/temp/infile");
    c.push_back("rcp -b /Taskvane/" + j.out + " " + h + ":/temp/outfile");
  }
  c.push_back("rsh " + h + " c:/temp/" + j.exe);
  if (is_classic(j) && a.end == end_kind::RAN)
    c.push_back("rcp -b " + h + ":/temp/outfile /Taskvane/" + j.out);
  return c;
}

std::vector<std::string> job_calls(const job_case& j, const std::vector<attempt_case>& attempts) {
  std::vector<std::string> all;
  for (const attempt_case& a : attempts) {
    const std::vector<std::string> c = attempt_calls(j, a);
    all.insert(all.end(), c.begin(), c.end());
  }
  return all;
}

// The logged calls that name one of the job's three files.
std::vector<std::string> calls_of(const std::vector<std::string>& calls, const job_case& j) {
  std::vector<std::string> mine;
  for (const std::string& call : calls) {
    std::string token;
    bool match = false;
    for (size_t i = 0; i <= call.size(); ++i) {
      const char c = i < call.size() ? call[i] : ' ';
      if (c == ' ' || c == ':' || c == '/') {
        match = match || token == j.exe || token == j.in || token == j.out;
        token.clear();
      } else {
        token += c;
      }
    }
    if (match)
      mine.push_back(call);
  }
  return mine;
}

std::string expected_output(const job_case& j, const std::vector<attempt_case>& attempts) {
  if (attempts.empty() || attempts.back().end == end_kind::REFUSED)
    return stale_output(j);
  if (attempts.back().end == end_kind::PROGRAM_FAILED)
    return is_classic(j) ? stale_output(j) : FAIL_OUTPUT;  // classic: nothing fetched back
  return program_output(j);
}

std::string join(const std::vector<std::string>& pieces) {
  std::string s;
  for (const std::string& p : pieces)
    s += p;
  return s;
}

// Splits the console into its lines (each with its CR LF); every line break must be
// CR LF and the output must end with one.
std::vector<std::string> console_lines(const std::string& out) {
  const std::string masked = mask_times(out);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < masked.size()) {
    const size_t lf = masked.find('\n', start);
    if (lf == std::string::npos) {
      ADD_FAILURE() << "last line has no line break: " << masked.substr(start);
      lines.push_back(masked.substr(start));
      break;
    }
    lines.push_back(masked.substr(start, lf + 1 - start));
    EXPECT_TRUE(lf > start && masked[lf - 1] == '\r') << "not CR LF: " << lines.back();
    start = lf + 1;
  }
  return lines;
}

size_t index_of(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

// What the threads leave fixed whatever the timing: the two start lines first, every
// later line one whole message, and each job's single final line after its own
// last "Running" line.
void expect_fixed_order(const std::vector<std::string>& lines, const std::vector<job_case>& jobs) {
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0] + lines[1], START_LINES);
  std::vector<bool> known(lines.size(), false);
  known[0] = known[1] = true;
  for (const job_case& j : jobs) {
    const std::string running = started(j, "");
    const std::string prefix = running.substr(0, running.find(" on ") + 4);
    size_t final_at = lines.size();
    size_t last_running = lines.size();
    int finals = 0;
    for (size_t i = 2; i < lines.size(); ++i) {
      if (lines[i] == completed(j) || lines[i] == failed(j)) {
        ++finals;
        final_at = i;
        known[i] = true;
      } else if (lines[i].rfind(prefix, 0) == 0) {
        last_running = i;
        known[i] = true;
      }
    }
    EXPECT_EQ(finals, 1) << j.out;
    EXPECT_LT(last_running, final_at) << j.out;
  }
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_TRUE(known[i]) << "unexpected or mixed line: " << lines[i];
}

// ---------------------------------------------------------------------------
// Runs whose console is fixed line for line: one host at a time, or hosts that
// drop out in an order that only one sequence of events allows.

struct test_case {
  std::string name;
  std::vector<job_case> jobs;
  std::string hostlist;
  std::vector<std::string> hosts;                   // simulated hosts that accept copies
  std::vector<std::string> refusing;                // simulated hosts that refuse them
  std::vector<std::vector<attempt_case>> attempts;  // per job, in order
  std::vector<std::string> console;                 // after the start lines
  std::string summary;                              // status file after the job sections
  int exit_status;
  bool serial;  // the whole call log is every job's calls in job order
};

void PrintTo(const test_case& c, std::ostream* os) {
  *os << c.name;
}

std::vector<test_case> fixed_cases() {
  std::vector<test_case> cases;
  {
    const job_case j = new_job(1);
    cases.push_back({"NewModeOutputFetched",
                     {j},
                     "n1\n",
                     {"n1"},
                     {},
                     {{{"n1", end_kind::RAN}}},
                     {started(j, "n1"), completed(j)},
                     "n1 is a valid host.\n\nThere are 1 valid jobs.\n",
                     1,
                     true});
  }
  {
    const job_case j = classic_job(1);
    cases.push_back({"ClassicModeOutputFetched",
                     {j},
                     "n1\n",
                     {"n1"},
                     {},
                     {{{"n1", end_kind::RAN}}},
                     {started(j, "n1"), completed(j)},
                     "n1 is a valid host.\n\nThere are 1 valid jobs.\n",
                     1,
                     true});
  }
  {
    const job_case a = new_job(1), b = classic_job(2), c = new_job(3);
    cases.push_back({"ThreeJobsOnOneHostRunInTurn",
                     {a, b, c},
                     "n1\n",
                     {"n1"},
                     {},
                     {{{"n1", end_kind::RAN}}, {{"n1", end_kind::RAN}}, {{"n1", end_kind::RAN}}},
                     {started(a, "n1"), completed(a), started(b, "n1"), completed(b),
                      started(c, "n1"), completed(c)},
                     "n1 is a valid host.\n\nThere are 3 valid jobs.\n",
                     1,
                     true});
  }
  {
    // The second job holds h2 while the first is refused by h1, so the first can
    // only go on once the second has completed.
    const job_case a = new_job(1), b = new_job(2);
    cases.push_back(
        {"RefusingHostIsDroppedAndItsJobMoves",
         {a, b},
         "h1\nh2\n",
         {"h2"},
         {"h1"},
         {{{"h1", end_kind::REFUSED}, {"h2", end_kind::RAN}}, {{"h2", end_kind::RAN}}},
         {started(a, "h1"), started(b, "h2"), completed(b), started(a, "h2"), completed(a)},
         "h1 is not a valid host.\nh2 is a valid host.\n\nThere are 2 valid jobs.\n",
         1,
         false});
  }
  {
    // h1 refuses, h2 was never set up (unreachable).
    const job_case a = new_job(1), b = classic_job(2);
    cases.push_back({"EveryHostInvalidWithJobsLeft",
                     {a, b},
                     "h1\nh2\n",
                     {},
                     {"h1"},
                     {{{"h1", end_kind::REFUSED}}, {{"h2", end_kind::REFUSED}}},
                     {started(a, "h1"), started(b, "h2"), no_host_left(2)},
                     "h1 is not a valid host.\nh2 is not a valid host.\n"
                     "Job with outfile out1.txt was not run.\n"
                     "Job with outfile out2.txt was not run.\n"
                     "\nThere are 2 valid jobs.\n",
                     255,
                     false});
  }
  {
    const job_case a = new_job(1), b = classic_job(2);
    cases.push_back({"ValidJobsAndAnEmptyHostList",
                     {a, b},
                     "",
                     {},
                     {},
                     {{}, {}},
                     {no_host_left(2)},
                     "Job with outfile out1.txt was not run.\n"
                     "Job with outfile out2.txt was not run.\n"
                     "\nThere are 2 valid jobs.\n",
                     255,
                     true});
  }
  {
    // The failing job frees its host: the next job still runs there.
    const job_case a = new_job(1, "fail"), b = new_job(2);
    cases.push_back({"NewModeProgramFails",
                     {a, b},
                     "n1\n",
                     {"n1"},
                     {},
                     {{{"n1", end_kind::PROGRAM_FAILED}}, {{"n1", end_kind::RAN}}},
                     {started(a, "n1"), failed(a), started(b, "n1"), completed(b)},
                     "n1 is a valid host.\nJob with outfile out1.txt failed.\n"
                     "\nThere are 2 valid jobs.\n",
                     255,
                     true});
  }
  {
    // Classic mode runs the program with the console as its output, and stops
    // before fetching the output back.
    const job_case a = classic_job(1, "fail"), b = classic_job(2);
    cases.push_back({"ClassicModeProgramFails",
                     {a, b},
                     "n1\n",
                     {"n1"},
                     {},
                     {{{"n1", end_kind::PROGRAM_FAILED}}, {{"n1", end_kind::RAN}}},
                     {started(a, "n1"), FAIL_OUTPUT, failed(a), started(b, "n1"), completed(b)},
                     "n1 is a valid host.\nJob with outfile out1.txt failed.\n"
                     "\nThere are 2 valid jobs.\n",
                     255,
                     true});
  }
  {
    // The places of a name listed twice are one machine: refused on the first, the
    // name is not valid, and the second is never tried.
    const job_case a = new_job(1);
    cases.push_back({"NameListedTwiceOneRefusalForBoth",
                     {a},
                     "n1\nn1\n",
                     {},
                     {"n1"},
                     {{{"n1", end_kind::REFUSED}}},
                     {started(a, "n1"), no_host_left(1)},
                     "n1 is not a valid host.\nn1 is not a valid host.\n"
                     "Job with outfile out1.txt was not run.\n"
                     "\nThere are 1 valid jobs.\n",
                     255,
                     true});
  }
  return cases;
}

class FixedRun : public ::testing::TestWithParam<test_case> {};

TEST_P(FixedRun, ConsoleStatusCallsAndOutputs) {
  const test_case& c = GetParam();
  test_world w;
  stage(w, c.jobs, c.hostlist);
  for (const std::string& h : c.hosts)
    w.add_host(h);
  for (const std::string& h : c.refusing)
    w.refuse_copies(h);

  const e2e::process_result run = w.run({"RUN"});

  EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
  EXPECT_EQ(mask_times(run.out), START_LINES + join(c.console));
  std::string status;
  for (const job_case& j : c.jobs)
    status += section(j);
  EXPECT_EQ(w.read_file("status.txt"), crlf(status + c.summary));

  const std::vector<std::string> calls = w.calls();
  std::vector<std::string> every_job;
  for (size_t i = 0; i < c.jobs.size(); ++i) {
    const std::vector<std::string> mine = job_calls(c.jobs[i], c.attempts[i]);
    EXPECT_EQ(calls_of(calls, c.jobs[i]), mine) << c.jobs[i].out;
    every_job.insert(every_job.end(), mine.begin(), mine.end());
    EXPECT_EQ(w.read_file(c.jobs[i].out), expected_output(c.jobs[i], c.attempts[i]))
        << c.jobs[i].out;
  }
  if (c.serial) {
    EXPECT_EQ(calls, every_job);
  } else {
    EXPECT_EQ(calls.size(), every_job.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Run, FixedRun, ::testing::ValuesIn(fixed_cases()),
                         [](const ::testing::TestParamInfo<test_case>& info) {
                           return info.param.name;
                         });

// ---------------------------------------------------------------------------

TEST(Run, ClassicModeSendsTheLocalOutputFirstAndFetchesTheHostsBack) {
  // The program replaces /temp/outfile, so what the host holds afterwards is its
  // output; a stale copy from an earlier run must not survive either way.
  test_world w;
  const job_case j = classic_job(1);
  stage(w, {j}, "n1\n");
  w.add_host("n1");
  w.write_host_file("n1", "outfile", "left on the host\n");

  const e2e::process_result run = w.run({"RUN"});

  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_EQ(w.host_file("n1", "infile"), input_text(j));
  EXPECT_EQ(w.host_file("n1", "outfile"), program_output(j));
  EXPECT_EQ(w.read_file(j.out), program_output(j));
}

TEST(Run, ClassicJobThatFailsLeavesTheLocalOutputCopiedToTheHost) {
  // The failing program does not touch /temp/outfile, so it shows the second copy.
  test_world w;
  const job_case j = classic_job(1, "fail");
  stage(w, {j}, "n1\n");
  w.add_host("n1");

  const e2e::process_result run = w.run({"RUN"});

  EXPECT_EQ(run.exit_status, 255) << run.err;
  EXPECT_EQ(w.host_file("n1", "infile"), input_text(j));
  EXPECT_EQ(w.host_file("n1", "outfile"), stale_output(j));
  EXPECT_EQ(w.read_file(j.out), stale_output(j));
}

TEST(Run, InvalidJobBetweenValidOnesTakesNoHost) {
  // Jobs 1, 3 and 4 are valid; job 2 misses its input. Job 1 gets h1, job 3 h2, and
  // job 4 waits for whichever is freed first.
  test_world w;
  job_case invalid = new_job(2);
  invalid.has_input = false;
  const std::vector<job_case> jobs{new_job(1), invalid, new_job(3), classic_job(4)};
  stage(w, jobs, "h1\nh2\n");
  w.add_host("h1");
  w.add_host("h2");

  const e2e::process_result run = w.run({"RUN"});

  EXPECT_EQ(run.exit_status, 255) << run.err;  // job 2 was not run
  EXPECT_EQ(w.read_file("status.txt"),
            crlf(section(jobs[0]) + section(jobs[1]) + section(jobs[2]) + section(jobs[3]) +
                 "h1 is a valid host.\nh2 is a valid host.\n\nThere are 3 valid jobs.\n"));

  const std::vector<std::string> lines = console_lines(run.out);
  const std::vector<job_case> valid{jobs[0], jobs[2], jobs[3]};
  expect_fixed_order(lines, valid);
  // Started in the first pass, in job order.
  EXPECT_LT(index_of(lines, started(jobs[0], "h1")), index_of(lines, started(jobs[2], "h2")));
  EXPECT_LT(index_of(lines, started(jobs[2], "h2")), lines.size());
  // Job 4 runs where a finished job left its host free.
  const bool on_h1 = index_of(lines, started(jobs[3], "h1")) < lines.size();
  const std::string host4 = on_h1 ? "h1" : "h2";
  const job_case& before4 = on_h1 ? jobs[0] : jobs[2];
  EXPECT_LT(index_of(lines, completed(before4)), index_of(lines, started(jobs[3], host4)));
  EXPECT_EQ(lines.size(), 2u + 6u);

  const std::vector<std::string> calls = w.calls();
  EXPECT_EQ(calls_of(calls, jobs[0]), job_calls(jobs[0], {{"h1", end_kind::RAN}}));
  EXPECT_TRUE(calls_of(calls, jobs[1]).empty());
  EXPECT_EQ(calls_of(calls, jobs[2]), job_calls(jobs[2], {{"h2", end_kind::RAN}}));
  EXPECT_EQ(calls_of(calls, jobs[3]), job_calls(jobs[3], {{host4, end_kind::RAN}}));
  EXPECT_EQ(calls.size(), 2u + 2u + 5u);
  for (const job_case& j : valid)
    EXPECT_EQ(w.read_file(j.out), program_output(j)) << j.out;
  EXPECT_EQ(w.read_file(invalid.out), stale_output(invalid));
}

TEST(Run, NameListedTwiceServesTwoJobsAtOnce) {
  // Both entries of n1 are given out at set-up; the third job gets whichever entry
  // its finished job frees, and both entries end valid (none left busy).
  test_world w;
  const std::vector<job_case> jobs{new_job(1), new_job(2), classic_job(3)};
  stage(w, jobs, "n1\nn1\n");
  w.add_host("n1");

  const e2e::process_result run = w.run({"RUN"});

  EXPECT_EQ(run.exit_status, 1) << run.err;
  std::string status;
  for (const job_case& j : jobs)
    status += section(j);
  EXPECT_EQ(w.read_file("status.txt"),
            crlf(status + "n1 is a valid host.\nn1 is a valid host.\n\nThere are 3 valid jobs.\n"));

  const std::vector<std::string> lines = console_lines(run.out);
  expect_fixed_order(lines, jobs);
  EXPECT_EQ(lines.size(), 2u + 6u);
  const size_t third = index_of(lines, started(jobs[2], "n1"));
  EXPECT_TRUE(index_of(lines, completed(jobs[0])) < third ||
              index_of(lines, completed(jobs[1])) < third);

  const std::vector<std::string> calls = w.calls();
  for (const job_case& j : jobs) {
    EXPECT_EQ(calls_of(calls, j), job_calls(j, {{"n1", end_kind::RAN}})) << j.out;
    EXPECT_EQ(w.read_file(j.out), program_output(j)) << j.out;
  }
}

TEST(Run, RefusedCopyLeavesOnlyTheUtilitysMessage) {
  // The worker adds nothing of its own when a host refuses: what stands between the
  // "Running" lines is rcp's message alone.
  test_world w;
  const job_case j = new_job(1);
  stage(w, {j}, "h1\nh2\n");
  w.refuse_copies("h1");
  w.add_host("h2");

  const e2e::process_result run = w.run({"RUN"}, true);

  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(mask_times(run.out), START_LINES + started(j, "h1") + "rcp: h1: permission denied\n" +
                                     started(j, "h2") + completed(j));
}

}  // namespace
