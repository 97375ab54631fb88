// End-to-end: what RUN's options add: a job whose host is lost moves to another
// host, a time limit for jobs, and the run log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/world.h"

namespace {

using e2e::contains;
using e2e::count_of;
using e2e::crlf;
using e2e::test_world;

// The length of the log's heading line with its newline, so that a test can cut it off and match
// the job lines alone. It must be kept in step with the columns, which RunLog checks by name.
size_t run_log_header_size() {
  return std::string(
             "job\toutfile\thost\tstart\tseconds\thosts_tried\tstatus\toutcome\tout_bytes\tout_"
             "mtime\n")
      .size();
}

// The simulated hosts take their behaviour from empty files in their folder: "dies" loses the host
// during a job, "refuse" makes it turn commands away, and "answers_255" lets test copies pass but
// makes jobs fail. The host must have been added first, as the stream does not create the folder.
void mark(test_world& w, const std::string& host, const std::string& what) {
  std::ofstream(w.root + "/hosts/" + host + "/" + what).close();
}

// Stops just before the time, which differs from run to run. The outfile is fixed, so this serves
// only tests in which job 1 is the one that loses its host.
std::string lost(const std::string& host) {
  return "*** ERROR in job_worker() - host " + host + " was lost during job with outfile out1 at ";
}

TEST(LostHost, AJobWhoseHostDiesRunsAgainElsewhere) {
  test_world w;
  for (const char* h : {"d1", "h2"})
    w.add_host(h);
  mark(w, "d1", "dies");
  e2e::stage_jobs(w, {"upcase"}, "d1\nh2\n");

  const e2e::process_result o = w.run({"RUN"});

  EXPECT_EQ(o.exit_status, 1) << o.out;
  EXPECT_TRUE(contains(o.out, lost("d1"))) << o.out;
  // Once on d1 and once on h2: the repeat needs no --retries, because a lost host is not counted
  // as a failed try.
  EXPECT_EQ(count_of(o.out, "Running (p1 in1 out1)"), 2);
  EXPECT_EQ(w.read_file("out1"), e2e::fixture_output("upcase", "input 1\n"));
  EXPECT_TRUE(
      contains(w.read_file("status.txt"), "d1 is not a valid host.\r\nh2 is a valid host.\r\n"));
  // The check is the job's own test copy, run once more.
  const std::vector<std::string> calls = w.calls();
  // The first copy precedes the job on d1, the second follows the loss and finds that the host no
  // longer answers. That second result is what turns d1 into "not a valid host".
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "rcp -b /Taskvane/p1 d1:/temp"), 2);
}

TEST(LostHost, AHostThatPassesTheCheckFailsTheJobOnly) {
  test_world w;
  for (const char* h : {"h1", "h2"})
    w.add_host(h);
  // A status of 255 may come from a lost connection or from the job itself. This host still passes
  // the test copy afterwards, so the blame falls on the job.
  mark(w, "h1", "answers_255");
  e2e::stage_jobs(w, {"upcase"}, "h1\nh2\n");

  const e2e::process_result o = w.run({"RUN", "--log", "run.tsv"});

  EXPECT_EQ(o.exit_status, 255);
  EXPECT_FALSE(contains(o.out, "was lost"));
  EXPECT_TRUE(contains(o.out, "*** ERROR in job_worker() - job with outfile out1 failed at "));
  // The job isn't moved to h2, although h2 is free: without --retries a failure that isn't the
  // host's is final.
  EXPECT_EQ(count_of(o.out, "Running ("), 1);
  EXPECT_TRUE(contains(w.read_file("status.txt"), "h1 is a valid host.\r\n"));
  // The log has the job's own status, not that of the check that followed it.
  EXPECT_TRUE(std::regex_search(w.read_file("run.tsv"),
                                std::regex(R"(\n1\tout1\th1\t[^\t]*\t[^\t]*\t1\t255\tfailed\t)")))
      << w.read_file("run.tsv");
}

TEST(LostHost, ANameGivenUpEndsTheJobOnItsOtherPlaceAtOnce) {
  E2E_POSIX_ONLY("sh programs that watch each other");
  test_world w;
  for (const char* h : {"node1", "node2"})
    w.add_host(h);
  // On node1, keep runs long and lose, once keep runs, loses the host; elsewhere
  // both upper-case their input.
  const std::string elsewhere =
      "case $TASKVANE_HOST_TEMP in */hosts/node1/temp) ;; *) exec tr a-z A-Z ;; esac\n";
  // On any other host exec replaces the shell with tr and the rest is never reached. On node1 the
  // script writes its own pid to held and sleeps, which tells lose that both jobs are running
  // there.
  w.write_file("keep",
               "#!/bin/sh\n" + elsewhere + "echo $$ >\"$TASKVANE_TEST_WORLD/held\"\nsleep 30\n");
  // The wait is bounded at 200 rounds of 0.1 s, some 20 s, so a keep that never starts can't hang
  // the test. Only then is refuse created and 255 returned: the check after the failure is turned
  // away, and node1 is given up.
  w.write_file("lose", "#!/bin/sh\n" + elsewhere +
                           "n=0\n"
                           "while [ ! -e \"$TASKVANE_TEST_WORLD/held\" ] && [ $n -lt 200 ]; do\n"
                           "  sleep 0.1; n=$((n + 1))\n"
                           "done\n"
                           ": >\"$TASKVANE_TEST_WORLD/hosts/node1/refuse\"\nexit 255\n");
  for (const char* p : {"keep", "lose"})
    std::filesystem::permissions(w.work + "/" + p, std::filesystem::perms::owner_all);
  w.write_file("in1", "one\n");
  w.write_file("in2", "two\n");
  w.write_file("out1", "");
  w.write_file("out2", "");
  w.write_file("joblist.txt", "std lose in1 out1\nstd keep in2 out2\n");
  // Naming node1 twice gives it two places, so both jobs start there together. node2 has one place
  // and takes them over one after the other.
  w.write_file("hostlist.txt", "node1\nnode1\nnode2\n");

  const e2e::process_result o = w.run({"RUN"});

  EXPECT_TRUE(contains(o.out, "host node1 was lost during job with outfile out1 at ")) << o.out;
  // The job with out2 had not failed; it is reported as lost because it ran on the other place of
  // the same name. Without that it would sleep on at a host already given up.
  EXPECT_TRUE(contains(o.out, "host node1 was lost during job with outfile out2 at ")) << o.out;
  EXPECT_TRUE(contains(o.out, "Running (keep in2 out2) on node2 at ")) << o.out;
  EXPECT_EQ(w.read_file("out1"), "ONE\n");
  EXPECT_EQ(w.read_file("out2"), "TWO\n");
  EXPECT_EQ(count_of(o.out, " completed at "), 2) << o.out;
  // keep was ended, not left to its sleep: nothing of it still runs on node1.
  int program = 0;
  // Only keep on node1 writes held, so this is the pid of the program that had to be ended, not of
  // its later run on node2.
  std::ifstream(w.root + "/held") >> program;
  ASSERT_GT(program, 0);
  EXPECT_TRUE(e2e::process_gone(program));
}

TEST(LostHost, TheFourthLossFailsTheJob) {
  test_world w;
  std::string hosts;
  // Five hosts for four permitted losses: one usable host is left over, so the job ends because of
  // the limit and not for want of hosts.
  for (int k = 1; k <= 5; ++k) {
    const std::string h = "d" + std::to_string(k);
    w.add_host(h);
    mark(w, h, "dies");
    hosts += h + "\n";
  }
  e2e::stage_jobs(w, {"upcase"}, hosts);

  const e2e::process_result o = w.run({"RUN"});

  EXPECT_EQ(o.exit_status, 255);
  EXPECT_EQ(count_of(o.out, "was lost during job"), 4);
  EXPECT_EQ(count_of(o.out, "Running ("), 4);
  EXPECT_TRUE(contains(o.out, "job with outfile out1 failed at "));
  const std::string status = w.read_file("status.txt");
  // d5 passed its test copy but never got the job: the four "Running" lines belong to d1 to d4.
  EXPECT_TRUE(contains(status, "d4 is not a valid host.\r\nd5 is a valid host.\r\n"));
  EXPECT_TRUE(contains(status, "Job with outfile out1 failed.\r\n"));
}

// The limits are far from what the jobs take: hold sleeps 600 s, and the others must
// end well within the limit also under Wine on a busy machine, where each command
// may take a second to start.
TEST(TimeLimit, AJobPastItsLimitIsEndedAndTheRunGoesOn) {
  test_world w;
  w.add_host("h1");
  // There is a single place and hold comes first, so upcase can only complete if the ended job
  // really gives its place back.
  e2e::stage_jobs(w, {"hold", "upcase"}, "h1\n");

  const e2e::process_result o = w.run({"RUN", "--time-limit", "10", "--log=run.tsv"});

  EXPECT_EQ(o.exit_status, 255) << o.out;
  EXPECT_TRUE(contains(o.out,
                       "*** ERROR in job_worker() - job with outfile out1 passed its "
                       "time limit of 10 s at "))
      << o.out;
  EXPECT_TRUE(contains(o.out, "Job with outfile out2 completed at "));
  // Running out of time is the job's failure. The host stays valid, which is what lets job 2 use
  // it.
  EXPECT_TRUE(contains(w.read_file("status.txt"), "h1 is a valid host.\r\n"));
}

// The master's command is "sh -c LINE", and a shell need not exec the last
// command of LINE (dash does not): only a SIGTERM to the command's process group
// reaches rsh and the program, which then end by it, within the grace before
// anything is killed outright.
TEST(TimeLimit, TheCommandsWholeGroupIsToldToEnd) {
  E2E_POSIX_ONLY("a program that traps SIGTERM");
  test_world w;
  w.add_host("h1");
  e2e::stage_jobs(w, {"trap_term"}, "h1\n");

  const e2e::process_result o = w.run({"RUN", "--time-limit=2"});

  EXPECT_EQ(o.exit_status, 255) << o.out;
  EXPECT_TRUE(contains(o.out, "job with outfile out1 passed its time limit of 2 s at ")) << o.out;
  // The program writes this file from its trap. If it were killed outright, or the signal reached
  // only the outer shell, the file would be missing and slurp() could not return this text.
  EXPECT_EQ(file_bytes::slurp(w.root + "/term"), "ended by TERM\n")
      << "the program was not told to end";
}

TEST(RunLog, OneLinePerValidJobWithItsOutcome) {
  test_world w;
  for (const char* h : {"h1", "h2"})
    w.add_host(h);
  e2e::stage_jobs(w, {"hold", "fail", "upcase"}, "h1\nh2\nh2\n");
  mark(w, "h2", "refuse");  // so jobs 2 and 3 move on to h1
  // The input named here doesn't exist, which makes a fourth job invalid. It tests that only valid
  // jobs get a line in the log.
  w.write_file("joblist.txt", w.read_file("joblist.txt") + "std p1 missing out9\n");

  const e2e::process_result o = w.run({"RUN", "--log", "run.tsv", "--time-limit=10"});

  const std::string log = w.read_file("run.tsv");
  std::istringstream lines(log);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);)
    got.push_back(line);
  ASSERT_EQ(got.size(), 4u) << log;  // the invalid job has no line
  EXPECT_EQ(
      got[0],
      "job\toutfile\thost\tstart\tseconds\thosts_tried\tstatus\toutcome\tout_bytes\tout_mtime");
  // The log has bare newlines, unlike the console and status.txt, whose lines end in CR LF.
  EXPECT_EQ(log.find('\r'), std::string::npos);
  // Ended jobs are logged as they end; the never-run ones at the end of the run.
  const std::regex timed(R"(1\tout1\th1\t\d+\.\d{3}\t\d+\.\d{3}\t1\t\d+\ttimed out\t\t)");
  // Two hosts tried, because h2 refused the job before h1 took it; 3 is the program's own exit
  // status. The last two fields are empty, as they are for the job that timed out: only a
  // completed job has the size and time of its output.
  const std::regex failed(R"(2\tout2\th1\t\d+\.\d{3}\t\d+\.\d{3}\t2\t3\tfailed\t\t)");
  const std::regex completed(
      R"(3\tout3\th1\t\d+\.\d{3}\t\d+\.\d{3}\t2\t0\tcompleted\t\d+\t\d{19})");
  // The jobs end in no fixed order, so each line is held against all three patterns. They begin
  // with different job numbers, so a line can add at most 1 to the sum.
  int seen = 0;
  for (size_t i = 1; i < got.size(); ++i) {
    seen += std::regex_match(got[i], timed) + std::regex_match(got[i], failed) +
            std::regex_match(got[i], completed);
  }
  EXPECT_EQ(seen, 3) << log;
  EXPECT_EQ(o.exit_status, 255);

  // A job that never found a usable host: its line comes when the run ends.
  test_world none;
  none.refuse_copies("bad");
  e2e::stage_jobs(none, {"upcase"}, "bad\n");
  none.run({"RUN", "--log", "run.tsv"});
  // substr() throws if the log is shorter than its heading, so a log that was never written fails
  // here and not in the match.
  const std::string tail = none.read_file("run.tsv").substr(run_log_header_size());
  // The seconds are empty because the job itself never started, while the start, the one host
  // tried and the status 1 of its refused copy are recorded.
  EXPECT_TRUE(
      std::regex_match(tail, std::regex(R"(1\tout1\tbad\t\d+\.\d{3}\t\t1\t1\tnot run\t\t\n)")))
      << tail;
}

TEST(Retries, AFailedTryRunsAgainOnAnotherHostWithALineBeforeIt) {
  test_world w;
  for (const char* h : {"h1", "h2"})
    w.add_host(h);
  mark(w, "h1", "answers_255");  // its test copy passes, its jobs fail
  e2e::stage_jobs(w, {"upcase"}, "h1\nh2\n");

  const e2e::process_result o = w.run({"RUN", "--retries", "2", "--log", "run.tsv"});

  EXPECT_EQ(o.exit_status, 1) << o.out;
  // One expression for the whole sequence, because the order is what matters: the failure line has
  // to stand between the two "Running" lines. With --retries 2 there are 3 tries in all, hence
  // "try 2 of 3". The line from rsh is optional, and [^;\r]* keeps the time from matching past its
  // own line.
  EXPECT_TRUE(std::regex_search(
      o.out, std::regex("Running \\(p1 in1 out1\\) on h1 at [^\r]*\r\n"
                        "(rsh: h1: connection lost\r?\n)?"
                        "\\*\\*\\* ERROR in job_worker\\(\\) - job with outfile out1 failed at "
                        "[^;\r]*; try 2 of 3 follows \r\n"
                        "Running \\(p1 in1 out1\\) on h2 at [^\r]*\r\n"
                        "Job with outfile out1 completed at ")))
      << o.out;
  EXPECT_EQ(count_of(o.out, "failed at"), 1);
  EXPECT_EQ(w.read_file("out1"), e2e::fixture_output("upcase", "input 1\n"));
  EXPECT_TRUE(contains(w.read_file("run.tsv"), "\th2\t"));
  // The job's single line describes the try that counted: host h2 and status 0, with 2 hosts
  // tried. The failed try on h1 gets no line of its own.
  EXPECT_TRUE(std::regex_search(w.read_file("run.tsv"),
                                std::regex(R"(\n1\tout1\th2\t[^\t]*\t[^\t]*\t2\t0\tcompleted)")));
}

TEST(Retries, ATimeLimitIsAFailedTryItsLineFirst) {
  test_world w;
  w.add_host("h1");
  e2e::stage_jobs(w, {"hold"}, "h1\n");

  // One retry makes two tries. There is only one host, so the second try has to go back to h1.
  const e2e::process_result o = w.run({"RUN", "--retries=1", "--time-limit=1"});

  EXPECT_EQ(o.exit_status, 255) << o.out;
  const std::string limit =
      "*** ERROR in job_worker() - job with outfile out1 passed its time limit of 1 s at ";
  // Each try has the full limit to itself and prints its own line when it passes it. The line
  // announcing another try follows only the first.
  EXPECT_EQ(count_of(o.out, limit), 2) << o.out;
  const size_t first = o.out.find(limit);
  const size_t next_try = o.out.find("; try 2 of 2 follows \r\n");
  ASSERT_NE(next_try, std::string::npos) << o.out;
  EXPECT_LT(first, next_try);
  EXPECT_EQ(count_of(o.out, "Running (p1 in1 out1) on h1"), 2);
  EXPECT_TRUE(contains(w.read_file("status.txt"), "Job with outfile out1 failed.\r\n"));
}

TEST(RunOptions, ABadOptionRunsNothingAndCreatesNoFile) {
  struct bad_case {
    std::vector<std::string> words;
    std::string line;
  };
  // Each value lies just outside its range: 0 below a minimum of 1, and 4097 above a maximum of
  // 4096.
  const bad_case cases[] = {
      {{"--time-limit", "0"},
       "option --time-limit needs a whole number of seconds from 1 to 604800"},
      {{"--max-jobs", "0"}, "option --max-jobs needs a whole number of jobs from 1 to 1000000"},
      {{"--max-hosts=4097"},
       "option --max-hosts needs a whole number of host places from 1 to 4096"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    test_world w;
    w.add_host("h1");
    e2e::stage_jobs(w, {"upcase"}, "h1\n");
    w.write_file("status.txt", "old\r\n");
    std::vector<std::string> words = {"RUN"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    // The valid --log comes after the bad option, so its file would appear only if the master
    // acted on options before it had checked them all.
    words.insert(words.end(), {"--log", "run.tsv"});
    const e2e::process_result o = w.run(words);
    // The complete output is this one line: the options are rejected before RUN prints its
    // heading.
    EXPECT_EQ(o.out, crlf("*** ERROR in main() - " + c.line + " \n"));
    EXPECT_EQ(o.exit_status, 255);
    EXPECT_EQ(w.read_file("status.txt"), "old\r\n");
    EXPECT_FALSE(w.file_exists("run.tsv"));
    EXPECT_TRUE(w.calls().empty());
  }
}

TEST(Limits, BeyondTheTablesTheLinesNameTheLimitAndWithoutOptionsStayAsTheyWere) {
  E2E_POSIX_ONLY("251 test copies of Wine's process starts take longer than a run may");
  struct limit_case {
    std::vector<std::string> options;
    int jobs, hosts;
    std::string jobs_line, hosts_line;
  };
  // Each case has one job and one host more than fit. In the second, 4 jobs against a limit of 3
  // leave out4 over, and 3 hosts against 2 leave h3. The first gives no options and so meets the
  // built-in limit of 250.
  const limit_case cases[] = {
      {{},
       251,
       251,
       "more than 250 valid jobs: job with outfile out251 was not run",
       "more than 250 hosts: host h251 and those after it are not used"},
      {{"--max-jobs", "3", "--max-hosts=2"},
       4,
       3,
       "more than 3 valid jobs: job with outfile out4 was not run",
       "more than 2 hosts: host h3 and those after it are not used"},
  };
  for (const limit_case& c : cases) {
    SCOPED_TRACE(c.jobs);
    test_world w;
    std::string hostlist;
    for (int h = 1; h <= c.hosts; ++h)
      hostlist += "h" + std::to_string(h) + "\n";
    // Only h1 exists in the world; the other names are merely read from the host list.
    w.add_host("h1");
    e2e::stage_jobs(w, std::vector<std::string>(c.jobs, "upcase"), hostlist);
    std::vector<std::string> words = {"RUN"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    // No job runs long: the hosts but h1 are unreachable, and set-up is what is seen.
    const e2e::process_result o = w.run(words);
    EXPECT_TRUE(contains(o.out, crlf("*** ERROR in run() - " + c.jobs_line + " \n"))) << o.out;
    EXPECT_TRUE(contains(o.out, crlf("*** ERROR in run() - " + c.hosts_line + " \n"))) << o.out;
    EXPECT_EQ(o.exit_status, 255);
  }
}

}  // namespace

namespace {

TEST(Report, APictureOfEveryTryWrittenAtTheEnd) {
  test_world w;
  for (const char* h : {"h1", "h2"})
    w.add_host(h);
  w.refuse_copies("bad");
  e2e::stage_jobs(w, {"upcase", "fail", "upcase"}, "bad\nh1\nh2\n");

  const e2e::process_result o = w.run({"RUN", "--report", "run.html", "--retries=1"});

  EXPECT_EQ(o.exit_status, 255) << o.out;
  const std::string page = w.read_file("run.html");
  ASSERT_FALSE(page.empty());
  // The bars are counted against the console's own lines, so a try that is missing from the
  // picture or drawn twice shows up whatever the number of tries.
  EXPECT_EQ(count_of(page, "<rect class=\"bar "), count_of(o.out, "Running ("));
  EXPECT_TRUE(contains(page, "<title>out1 on bad: start ")) << page.substr(0, 400);
  // out1's test copy on bad, with the adapter's line that says why.
  EXPECT_TRUE(contains(page, ", host refused \xe2\x80\x94 rcp: bad: permission denied</title>"));
  EXPECT_TRUE(contains(page, ">dropped at ")) << page;
  EXPECT_TRUE(contains(page, " s: rcp: bad: permission denied</text>"));
  EXPECT_TRUE(contains(page, "<path class=\"move\" d=\"M"));  // out1 from bad to another
  // --retries=1 gives the failing job two tries, and each is drawn as a bar of its own.
  EXPECT_EQ(count_of(page, ", failed</title>"), 2);           // job 2's two tries
  EXPECT_TRUE(contains(page, "dropped at "));
  EXPECT_FALSE(contains(page, "http-equiv=\"refresh\""));  // the run has ended
}

TEST(Report, ReplacedWholeWhileTheRunGoesOnAndWrittenAfterAStop) {
  E2E_POSIX_ONLY("a signal to the master alone");
  test_world w;
  w.add_host("h1");
  e2e::stage_jobs(w, {"hold"}, "h1\n");
  const e2e::started_binary run = w.start({"RUN", "--report", "run.html"}, e2e::start_options());
  // Both files are awaited before the page is read: held shows that the job is running, run.html
  // that a first page has been written while it does.
  ASSERT_TRUE(w.wait_for("held", 20));
  ASSERT_TRUE(w.wait_for("work/run.html", 20));
  // Must be read before the signal is sent, since the master replaces the page when it stops and
  // the refresh tag would be gone.
  const std::string meanwhile = w.read_file("run.html");
  e2e::send_terminate(run);
  const e2e::process_result o = w.finish(run);

  // 143, the shell's convention for a process ended by a signal: 128 plus the number of SIGTERM,
  // which is 15.
  EXPECT_EQ(o.exit_status, 128 + 15) << o.out;
  EXPECT_TRUE(contains(meanwhile, "http-equiv=\"refresh\""));
  EXPECT_TRUE(contains(meanwhile, "</html>"));  // never half-written
  const std::string page = w.read_file("run.html");
  // The refresh tag makes a browser reload the page during the run. The last page is written
  // without it, since nothing will change any more.
  EXPECT_FALSE(contains(page, "http-equiv=\"refresh\""));
  EXPECT_EQ(count_of(page, "<rect class=\"bar "), 1);
  EXPECT_TRUE(contains(page, ", stopped</title>")) << page;
}

TEST(Report, NamedAfterAJobsFileOrTheLogItIsRefused) {
  struct test_case {
    std::vector<std::string> args;
    std::string error;
  };
  // Three ways for the name to be wrong: it is a job's output, it is the same as the log's, or it
  // leads out of the run's folder.
  const test_case cases[] = {
      {{"RUN", "--report", "out1"},
       "*** ERROR in main() - the report file out1 is already used by this run \n"},
      {{"RUN", "--report=run.tsv", "--log", "run.tsv"},
       "*** ERROR in main() - the report file run.tsv is already used by this run \n"},
      {{"RUN", "--report", "../run.html"},
       "*** ERROR in main() - option --report needs a file name of this folder, allowed as an "
       "output file's is \n"},
  };
  for (const test_case& c : cases) {
    test_world w;
    w.add_host("h1");
    e2e::stage_jobs(w, {"upcase"}, "h1\n");
    const std::string out1 = w.read_file("out1");
    const e2e::process_result o = w.run(c.args);
    EXPECT_EQ(o.exit_status, 255);
    EXPECT_TRUE(contains(o.out, crlf(c.error))) << o.out;
    // The report is written as a whole page, so one that was let through would have replaced the
    // job's output.
    EXPECT_EQ(w.read_file("out1"), out1);
    EXPECT_TRUE(w.calls().empty());
  }
}

}  // namespace

namespace {

TEST(ProcessLimit, ALowSoftLimitIsRaisedAndAHardOneEndsTheRunBeforeAnythingRuns) {
  E2E_POSIX_ONLY("ulimit -u");
  struct limit_case {
    const char* limits;  // run before the binary
    int exit_status;
  };
  // One place needs 68 processes at most.
  // sh here is dash, whose flag for processes is -p.
  const limit_case cases[] = {{"ulimit -S -p 60", 1}, {"ulimit -p 60", 255}};
  for (const limit_case& c : cases) {
    SCOPED_TRACE(c.limits);
    test_world w;
    w.add_host("h1");
    e2e::stage_jobs(w, {"upcase"}, "h1\n");
    e2e::start_options options;
    options.limits = c.limits;
    const e2e::process_result o = w.run({"RUN"}, options);
    EXPECT_EQ(o.exit_status, c.exit_status) << o.out;
    const std::string refusal = crlf(
        "*** ERROR in main() - 1 host places need up to 68 processes, but the limit on processes "
        "is 60; raise it with ulimit -u \n");
    if (c.exit_status == 255) {
      EXPECT_TRUE(contains(o.out, refusal)) << o.out;
      // The need is worked out before the first command, so the run is refused as a whole and
      // doesn't fail halfway when a process can't be started.
      EXPECT_TRUE(w.calls().empty());
    } else {
      EXPECT_FALSE(contains(o.out, "limit on processes")) << o.out;
      EXPECT_EQ(w.read_file("out1"), e2e::fixture_output("upcase", "input 1\n"));
    }
  }
}

}  // namespace
