#include "master/dispatch.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace {

// Stand-in hosts: the runner answers command lines the way the utilities would.
struct fake_hosts {
  std::mutex lock;
  std::set<std::string> refusing;       // the test copy to these fails
  std::set<std::string> failing;        // programs that fail when run
  std::map<std::string, int> exits;     // what an rsh of these programs ends with
  std::set<std::string> failing_hosts;  // every program run there fails
  // Lines held as long commands: "UTILITY PROGRAM HOST" (e.g. "rsh q a") waits
  // until it is told to end (then 143), or 10 s (then it goes on as usual).
  std::set<std::string> holding;
  int held_now = 0;     // held lines under way
  int told_to_end = 0;  // held lines that were told to end
  // Once a held line is under way: an rsh of "PROGRAM HOST" ends with 255 and
  // leaves the host refusing copies (it was lost during the job), and the test
  // copy of program `refused` fails.
  std::string losing, refused;
  int every_result = 0;  // non-zero: every command gives this
  int rsh_result = 0;    // non-zero: every rsh gives this
  run_tables* tables = nullptr;
  int stop_at_call = 0;  // this call (from 1) stops the run by SIGTERM
  bool slow = false;
  std::vector<std::string> calls;
  std::map<std::string, int> running;  // commands under way per host name
  int most_at_once_per_host = 0;
  std::set<std::thread::id> threads;  // those the commands ran on
  int most_calls_on_a_thread = 0;
};

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;)
    out.push_back(w);
  return out;
}

// An rsh line names its host as the second word. An rcp line has it before the colon of whichever
// path is remote: "rcp -b /Taskvane/p h1:/temp" gives h1 from w[3], and the copy back "rcp -b
// h1:/temp/outfile /Taskvane/out0" gives it from w[2].
std::string host_of(const std::vector<std::string>& w) {
  if (w[0] == "rsh")
    return w[1];
  const std::string& remote = w[2].find(':') != std::string::npos ? w[2] : w[3];
  return remote.substr(0, remote.find(':'));
}

// The program a line copies or runs.
std::string program_of(const std::vector<std::string>& w) {
  return w[2].substr(w[2].rfind('/') + 1);
}

// Waits up to 10 s for the condition; false when it never held.
template <typename Condition>
bool within_10s(Condition holds) {
  for (int waited_ms = 0; waited_ms < 10000; waited_ms += 2) {
    if (holds())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Runs a held line: true when it was told to end.
bool held_line(fake_hosts* fake, const std::atomic<bool>* end_now) {
  {
    std::lock_guard<std::mutex> hold(fake->lock);
    ++fake->held_now;
  }
  const bool told = within_10s([&] { return end_now && end_now->load(); });
  std::lock_guard<std::mutex> hold(fake->lock);
  --fake->held_now;
  fake->told_to_end += told;
  return told;
}

// True once a held line is under way.
bool some_line_held(fake_hosts* fake) {
  return within_10s([fake] {
    std::lock_guard<std::mutex> hold(fake->lock);
    return fake->held_now > 0;
  });
}

int fake_runner(fake_hosts* fake, const std::string& line, const std::atomic<bool>* end_now) {
  std::vector<std::string> w = words(line);
  std::string host = host_of(w);
  const std::string program = program_of(w);
  const bool test_copy = w[0] == "rcp" && w[3] == host + ":/temp";
  bool holds, loses, refused;
  {
    std::lock_guard<std::mutex> hold(fake->lock);
    holds = fake->holding.count(w[0] + " " + program + " " + host) > 0;
    loses = w[0] == "rsh" && program + " " + host == fake->losing;
    refused = test_copy && program == fake->refused;
  }
  if (holds && held_line(fake, end_now)) {
    std::lock_guard<std::mutex> hold(fake->lock);
    fake->calls.push_back(line);
    return 143;
  }
  if ((loses || refused) && some_line_held(fake)) {
    std::lock_guard<std::mutex> hold(fake->lock);
    fake->calls.push_back(line);
    if (loses)
      fake->refusing.insert(host);
    return loses ? 255 : 1;
  }
  bool stop_now;
  {
    std::lock_guard<std::mutex> hold(fake->lock);
    fake->calls.push_back(line);
    fake->threads.insert(std::this_thread::get_id());
    thread_local int calls_on_this_thread = 0;
    fake->most_calls_on_a_thread = std::max(fake->most_calls_on_a_thread, ++calls_on_this_thread);
    stop_now = static_cast<int>(fake->calls.size()) == fake->stop_at_call;
    int now = ++fake->running[host];
    if (now > fake->most_at_once_per_host)
      fake->most_at_once_per_host = now;
  }
  if (fake->slow)
    std::this_thread::sleep_for(std::chrono::microseconds(200 + (line.size() % 7) * 100));
  int result = fake->every_result;
  if (stop_now) {
    stop_run(*fake->tables, stop_cause::SIGNAL, 15);
    result = 128 + 15;  // the stop ended the command
  }
  if (result == 0 && w[0] == "rsh")
    result = fake->rsh_result;
  if (result == 0 && w[0] == "rcp" && w[3] == host + ":/temp" && fake->refusing.count(host))
    result = 1;
  if (result == 0 && w[0] == "rsh" && fake->failing.count(w[2].substr(8)))
    result = 3;
  if (result == 0 && w[0] == "rsh" && fake->failing_hosts.count(host))
    result = 3;
  if (result == 0 && w[0] == "rsh" && fake->exits.count(w[2].substr(8)))
    result = fake->exits[w[2].substr(8)];
  std::lock_guard<std::mutex> hold(fake->lock);
  --fake->running[host];
  return result;
}

struct Dispatch : ::testing::Test {
  fake_hosts hosts;
  std::unique_ptr<run_tables> tables = std::make_unique<run_tables>();
  void SetUp() override { hosts.tables = tables.get(); }
  // The stand-in hosts as the run's command runner.
  command_runner runner() {
    return [this](const std::string& line, double, bool*, const std::atomic<bool>* end_now,
                  command_errors*) { return fake_runner(&hosts, line, end_now); };
  }

  // Fills the tables the way set-up pairs them: the k-th job gets the k-th host.
  void load(const std::vector<std::string>& exes, const std::vector<std::string>& names,
            job_mode mode = job_mode::MODE_NEW) {
    for (size_t i = 0; i < exes.size(); ++i) {
      job_entry job;
      job.exe_name = exes[i];
      job.input_name = "in" + std::to_string(i);
      job.output_name = "out" + std::to_string(i);
      job.mode = mode;
      append_job(*tables, job);
    }
    for (size_t h = 0; h < names.size(); ++h) {
      append_host(*tables, names[h], host_state::HOST_FREE);
      if (h < exes.size())
        give_place(*tables, static_cast<int>(h), static_cast<int>(h));
    }
  }
  const job_entry& job(int i) { return tables->jobs[i]; }
  host_state state_of(int h) { return tables->places[h].state; }
  int calls_of(const std::string& line) {
    int n = 0;
    for (const std::string& call : hosts.calls)
      n += call == line;
    return n;
  }
};

TEST_F(Dispatch, JobsOnOneHostRunOneAfterAnother) {
  load({"p", "q", "r"}, {"h1"});
  dispatch_jobs(*tables, runner());
  EXPECT_EQ(hosts.calls, (std::vector<std::string>{
                             "rcp -b /Taskvane/p h1:/temp", "rsh h1 c:/temp/p <in0 >out0",
                             "rcp -b /Taskvane/q h1:/temp", "rsh h1 c:/temp/q <in1 >out1",
                             "rcp -b /Taskvane/r h1:/temp", "rsh h1 c:/temp/r <in2 >out2"}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(job(i).state, job_state::JOB_DONE);
    EXPECT_FALSE(job_failed(job(i)));
  }
  EXPECT_EQ(state_of(0), host_state::HOST_FREE);
}

TEST_F(Dispatch, ClassicModeRunsItsFourLinesInOrder) {
  load({"p"}, {"h1"}, job_mode::MODE_CLASSIC);
  dispatch_jobs(*tables, runner());
  EXPECT_EQ(hosts.calls, (std::vector<std::string>{
                             "rcp -b /Taskvane/p h1:/temp", "rcp -b /Taskvane/in0 h1:/temp/infile",
                             "rcp -b /Taskvane/out0 h1:/temp/outfile", "rsh h1 c:/temp/p",
                             "rcp -b h1:/temp/outfile /Taskvane/out0"}));
}

TEST_F(Dispatch, RefusedHostIsDroppedAndItsJobMoves) {
  hosts.refusing = {"bad"};
  load({"p", "q"}, {"bad", "good"});
  dispatch_jobs(*tables, runner());
  EXPECT_EQ(job(0).state, job_state::JOB_DONE);
  EXPECT_FALSE(job_failed(job(0)));
  EXPECT_EQ(job(0).last_host, "good");
  EXPECT_EQ(calls_of("rsh good c:/temp/p <in0 >out0"), 1);
  EXPECT_EQ(calls_of("rsh bad c:/temp/p <in0 >out0"), 0);
  EXPECT_EQ(state_of(0), host_state::HOST_INVALID);
  EXPECT_EQ(state_of(1), host_state::HOST_FREE);
}

TEST_F(Dispatch, NameListedTwiceIsTwoIndependentPlaces) {
  hosts.slow = true;
  load({"p", "q", "r", "s", "t"}, {"h", "h"});
  dispatch_jobs(*tables, runner());
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(job(i).state, job_state::JOB_DONE);
  // Both entries are free again, and no entry was ever given to two jobs.
  EXPECT_EQ(state_of(0), host_state::HOST_FREE);
  EXPECT_EQ(state_of(1), host_state::HOST_FREE);
  EXPECT_LE(hosts.most_at_once_per_host, 2);
}

TEST_F(Dispatch, EveryHostInvalidEndsTheRun) {
  hosts.refusing = {"b1", "b2"};
  load({"p", "q", "r"}, {"b1", "b2"});
  dispatch_jobs(*tables, runner());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(job(i).state, job_state::JOB_WAITING);
    EXPECT_EQ(host_name_of(*tables, job(i)), "");
  }
  EXPECT_EQ(state_of(0), host_state::HOST_INVALID);
  EXPECT_EQ(state_of(1), host_state::HOST_INVALID);
}

TEST_F(Dispatch, EmptyHostListEndsAtOnce) {
  load({"p", "q"}, {});
  dispatch_jobs(*tables, runner());
  EXPECT_TRUE(hosts.calls.empty());
  EXPECT_EQ(job(0).state, job_state::JOB_WAITING);
}

TEST_F(Dispatch, FailingProgramFailsItsJobAndFreesTheHost) {
  hosts.failing = {"bad"};
  load({"bad", "p"}, {"h1"}, job_mode::MODE_CLASSIC);
  dispatch_jobs(*tables, runner());
  EXPECT_TRUE(job_failed(job(0)));
  EXPECT_EQ(job(0).state, job_state::JOB_DONE);
  EXPECT_EQ(calls_of("rcp -b h1:/temp/outfile /Taskvane/out0"), 0);  // stops at the failure
  EXPECT_FALSE(job_failed(job(1)));
  EXPECT_EQ(state_of(0), host_state::HOST_FREE);
}

TEST_F(Dispatch, AFaultOfTheMasterStopsTheRunWithoutBlamingHosts) {
  struct test_case {
    const char* label;
    int every, rsh;
    bool stops;
    host_state host_after;
  };
  const test_case cases[] = {
      {"no interpreter", -1, 0, true, host_state::HOST_FREE},
      {"no rcp", 127, 0, true, host_state::HOST_FREE},
      {"rcp not executable", 126, 0, true, host_state::HOST_FREE},
      // The jobs' own failure, though three of them in a row give the host up.
      {"the host's shell finds no program", 0, 127, false, host_state::HOST_INVALID},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.label);
    hosts.calls.clear();
    hosts.every_result = c.every;
    hosts.rsh_result = c.rsh;
    tables = std::make_unique<run_tables>();
    hosts.tables = tables.get();
    load({"p", "q", "r"}, {"h1"});
    dispatch_jobs(*tables, runner());
    EXPECT_EQ(tables->stop, c.stops ? stop_cause::LOCAL_FAULT : stop_cause::NONE);
    EXPECT_EQ(state_of(0), c.host_after);
    EXPECT_EQ(job(0).state, job_state::JOB_DONE);
    EXPECT_TRUE(job_failed(job(0)));
    // After the fault nothing more starts; a job's own failure stops nothing.
    EXPECT_EQ(hosts.calls.size(), c.stops ? 1u : 6u);
    EXPECT_EQ(job(2).state, c.stops ? job_state::JOB_WAITING : job_state::JOB_DONE);
  }
}

TEST_F(Dispatch, AHostNameThatCannotRunThreeJobsInARowIsGivenUp) {
  struct test_case {
    const char* label;
    std::vector<int> exits;  // what each job's rsh ends with, in job order
    std::vector<std::string> hosts;
    bool given_up;
    int jobs_done;
  };
  const test_case cases[] = {
      {"127 three times", {127, 127, 127, 0, 0}, {"h1"}, true, 3},
      {"any mix of 126, 127 and 255", {255, 126, 127, 0}, {"h1"}, true, 3},
      {"a program's own failure breaks the row", {127, 127, 3, 127, 127, 0}, {"h1"}, false, 6},
      {"a completed job breaks the row", {127, 127, 0, 127, 127, 0}, {"h1"}, false, 6},
      // Counted per name over all its places, and every place is given up.
      // (Two jobs run at once there, so how many ended is not fixed.)
      {"two places of one name", {127, 127, 127, 127, 127, 127}, {"h1", "h1"}, true, -1},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.label);
    hosts.calls.clear();
    hosts.exits.clear();
    tables = std::make_unique<run_tables>();
    hosts.tables = tables.get();
    std::vector<std::string> exes;
    for (size_t i = 0; i < c.exits.size(); ++i) {
      exes.push_back("p" + std::to_string(i));
      hosts.exits[exes.back()] = c.exits[i];
    }
    load(exes, c.hosts);
    dispatch_jobs(*tables, runner());
    int done = 0;
    for (int i = 0; i < job_count(*tables); ++i)
      done += job(i).state == job_state::JOB_DONE;
    if (c.jobs_done >= 0) {
      EXPECT_EQ(done, c.jobs_done);
    }
    EXPECT_LT(done, c.given_up ? job_count(*tables) : job_count(*tables) + 1);
    for (size_t h = 0; h < c.hosts.size(); ++h)
      EXPECT_EQ(state_of(static_cast<int>(h)),
                c.given_up ? host_state::HOST_INVALID : host_state::HOST_FREE)
          << h;
  }
}

TEST_F(Dispatch, AFailedTryRunsAgainOnAHostItHasNotFailedOn) {
  // p fails on h1 and waits for h2, even while h2 is busy and h1 free.
  hosts.failing_hosts = {"h1"};
  tables->retries = 2;
  load({"p", "q"}, {"h1", "h2"});
  dispatch_jobs(*tables, runner());
  EXPECT_EQ(calls_of("rsh h1 c:/temp/p <in0 >out0"), 1);
  EXPECT_EQ(calls_of("rsh h2 c:/temp/p <in0 >out0"), 1);
  EXPECT_EQ(job(0).outcome, job_outcome::COMPLETED);
  EXPECT_EQ(job(0).hosts_tried, 2);
  EXPECT_EQ(job(1).outcome, job_outcome::COMPLETED);
}

TEST_F(Dispatch, AJobThatFailedOnEveryValidHostTakesAnyAndEndsAfterItsLastTry) {
  struct test_case {
    int retries;
    std::vector<std::string> names;
    int tries;
  };
  const test_case cases[] = {{0, {"h1"}, 1}, {2, {"h1"}, 3}, {3, {"h1", "h2"}, 4}};
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.retries);
    hosts.calls.clear();
    hosts.failing_hosts = {"h1", "h2"};
    tables = std::make_unique<run_tables>();
    hosts.tables = tables.get();
    tables->retries = c.retries;
    load({"p"}, c.names);
    dispatch_jobs(*tables, runner());
    EXPECT_EQ(job(0).hosts_tried, c.tries);
    EXPECT_EQ(job(0).outcome, job_outcome::FAILED);
    // Each name is tried before any is tried again; then the first free one.
    if (c.names.size() == 2) {
      std::vector<std::string> runs;
      for (const std::string& call : hosts.calls) {
        if (call.rfind("rsh ", 0) == 0)
          runs.push_back(call.substr(4, 2));
      }
      EXPECT_EQ(runs, (std::vector<std::string>{"h1", "h2", "h1", "h1"}));
    }
    for (size_t h = 0; h < c.names.size(); ++h)
      EXPECT_EQ(state_of(static_cast<int>(h)), host_state::HOST_FREE);
  }
}

TEST_F(Dispatch, AStopEndsTheRunningJobsAndStartsNoOther) {
  hosts.stop_at_call = 2;  // the first job's program
  load({"p", "q", "r"}, {"h1", "h2"}, job_mode::MODE_CLASSIC);
  hosts.refusing = {"h2"};
  dispatch_jobs(*tables, runner());
  EXPECT_EQ(tables->stop, stop_cause::SIGNAL);
  EXPECT_EQ(job(0).state, job_state::JOB_DONE);
  EXPECT_TRUE(job_failed(job(0)));
  EXPECT_NE(job(2).state, job_state::JOB_RUNNING);
  EXPECT_NE(job(2).state, job_state::JOB_DONE);
  for (const std::string& call : hosts.calls)
    EXPECT_EQ(call.find(" c:/temp/r"), std::string::npos) << call;
  EXPECT_NE(state_of(0), host_state::HOST_INVALID);  // a stopped command is no fault of the host
}

TEST_F(Dispatch, ClassicJobsTakeTurnsOnAHostNameListedTwice) {
  hosts.slow = true;
  load({"p", "q", "r", "s", "t", "u"}, {"h", "h"}, job_mode::MODE_CLASSIC);
  dispatch_jobs(*tables, runner());
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(job(i).state, job_state::JOB_DONE);
    EXPECT_FALSE(job_failed(job(i)));
  }
  // Set-up gave both places out at once; the second classic job waited anyway.
  EXPECT_EQ(hosts.most_at_once_per_host, 1);
}

TEST_F(Dispatch, ManyJobsManyHostsEachJobEndsOnce) {
  hosts.slow = true;
  std::vector<std::string> exes, names;
  for (int i = 0; i < 200; ++i)
    exes.push_back("p" + std::to_string(i));
  for (int h = 0; h < 20; ++h) {
    names.push_back("h" + std::to_string(h));
    if (h % 4 == 1)
      hosts.refusing.insert(names.back());
  }
  load(exes, names);
  dispatch_jobs(*tables, runner());
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(job(i).state, job_state::JOB_DONE) << i;
    EXPECT_FALSE(job_failed(job(i))) << i;
    int runs = 0;
    for (const std::string& call : hosts.calls)
      runs +=
          call.rfind("rsh ", 0) == 0 && call.find(" c:/temp/" + exes[i] + " ") != std::string::npos;
    EXPECT_EQ(runs, 1) << exes[i];
  }
  for (int h = 0; h < 20; ++h)
    EXPECT_EQ(state_of(h), h % 4 == 1 ? host_state::HOST_INVALID : host_state::HOST_FREE) << h;
  EXPECT_EQ(hosts.most_at_once_per_host, 1);
  // The workers run one job after another, one a place at most.
  EXPECT_LE(hosts.threads.size(), 20u);
  EXPECT_GE(hosts.most_calls_on_a_thread, static_cast<int>(hosts.calls.size()) / 20);
}

}  // namespace

TEST_F(Dispatch, AHostNameGivenUpEndsTheJobRunningOnItsOtherPlace) {
  // q runs on the name's second place when p loses the first: q is ended at once,
  // as lost, and both complete on b.
  load({"p", "q"}, {"a", "a", "b"});
  hosts.losing = "p a";
  hosts.holding = {"rsh q a"};
  dispatch_jobs(*tables, runner());
  EXPECT_EQ(hosts.told_to_end, 1);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(job(i).state, job_state::JOB_DONE) << i;
    EXPECT_EQ(job(i).outcome, job_outcome::COMPLETED) << i;
    EXPECT_EQ(job(i).last_host, "b") << i;
    EXPECT_EQ(job(i).moves, 1) << i;
  }
  EXPECT_EQ(state_of(0), host_state::HOST_INVALID);
  EXPECT_EQ(state_of(1), host_state::HOST_INVALID);
  EXPECT_EQ(calls_of("rsh b c:/temp/q <in1 >out1"), 1);
}

TEST_F(Dispatch, AStuckRunWaitsForTheJobsOfANameGivenUpAndCountsThem) {
  // p's test copy fails while q's is under way on the same name, and no other
  // host is left: the run waits for q, then counts all three jobs. Repeated, since
  // the order of the two copies is the race.
  for (int round = 0; round < 10; ++round) {
    tables = std::make_unique<run_tables>();
    hosts.tables = tables.get();
    hosts.calls.clear();
    hosts.told_to_end = 0;
    load({"p", "q", "r"}, {"a", "a"});
    hosts.refused = "p";
    hosts.holding = {"rcp q a"};
    testing::internal::CaptureStdout();
    dispatch_jobs(*tables, runner());
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("no valid host left for 3 waiting jobs"), std::string::npos) << console;
    EXPECT_EQ(hosts.told_to_end, 1);
    for (int j = 0; j < 3; ++j)
      EXPECT_NE(job(j).state, job_state::JOB_DONE) << j;
  }
}

TEST_F(Dispatch, WatchedJobsWithNoValidPlaceWaitTheirTimeOnceAndThenTheRunEnds) {
  const std::string folder = scratch::make_folder("dispatch-watch-");
  ASSERT_FALSE(folder.empty());
  const std::string list = folder + "/hostlist.txt";
  std::ofstream(list) << "-bad\n";
  load({"p", "q"}, {});
  append_host(*tables, "-bad", host_state::HOST_INVALID);
  host_watch watch;
  start_host_watch(&watch, list);
  watch.wait_seconds = 1;
  testing::internal::CaptureStdout();
  dispatch_jobs(*tables, runner(), &watch);
  const std::string console = testing::internal::GetCapturedStdout();
  std::filesystem::remove_all(folder);
  const std::string waiting =
      "*** ERROR in run() - no valid host left; the jobs wait for hosts added to " + list + " \r\n";
  const size_t waited = console.find(waiting);
  ASSERT_NE(waited, std::string::npos) << console;
  EXPECT_EQ(console.find(waiting, waited + 1), std::string::npos) << console;
  EXPECT_NE(console.find("no valid host left for 2 waiting jobs", waited), std::string::npos)
      << console;
  // The name set-up refused is not told again.
  EXPECT_EQ(console.find("is not allowed"), std::string::npos) << console;
  EXPECT_TRUE(hosts.calls.empty());
}
