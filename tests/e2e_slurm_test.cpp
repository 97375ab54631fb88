// End-to-end: RUN --slurm, its places taken from a Slurm allocation that the test
// sets in the environment, the simulated hosts standing in for its nodes and the
// simulated rcp and rsh for the Slurm adapters (TASKVANE_SLURM_ADAPTERS), and an
// scontrol of the test's own for the allocation's step limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/world.h"

namespace {

using e2e::contains;
using e2e::count_of;
using e2e::crlf;
using e2e::test_world;

namespace fs = std::filesystem;

// Fixed start of the refusal line. The outside-allocation test adds the reason, a space and a
// newline and compares the result with the whole of standard output, so spacing counts here as
// much as wording.
const char OUTSIDE[] =
    "*** ERROR in main() - --slurm runs inside a Slurm allocation (salloc or sbatch): ";

// An executable sh script in the test's folder.
void write_script(const std::string& path, const std::string& body) {
  // Opening truncates, so a second call for the same path replaces the script, which set_scontrol
  // relies on. The temporary stream closes at the end of this statement, so the script is complete
  // before anything can start it.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
}

// A folder first on PATH with the user's own rcp and rsh, which fail, and an
// scontrol that gives the allocation's config with MaxStepCount = max_steps (or,
// when empty, what `scontrol_body` says).
struct slurm_world {
  // Declared before the other members because the constructor body builds every path from w.root.
  test_world w;
  std::string bin;
  e2e::start_options options;

  slurm_world(const std::string& node_list, const std::string& tasks,
              const std::string& max_steps = "40000") {
    bin = w.root + "/user-bin";
    fs::create_directories(bin);
    // Status 97 makes a wrong pick visible: a run that took rcp or rsh from PATH instead of the
    // adapters' folder would fail its jobs.
    write_script(bin + "/rcp", "echo 'rcp: the user s own' >&2\nexit 97\n");
    write_script(bin + "/rsh", "echo 'rsh: the user s own' >&2\nexit 97\n");
    // The limit stands between two other settings, with padding before the equals sign, so the
    // program has to find it by its name and not by its position or by exact spacing.
    set_scontrol("echo 'MaxJobCount             = 10000'\necho 'MaxStepCount            = " +
                 max_steps + "'\necho 'MaxTasksPerNode         = 512'\n");
    options.path_first = bin;
    // The order matters to the tests: they replace entries by position, the job id at 0, the node
    // list at 1 and the adapters' folder through back(). A new variable belongs between the task
    // counts and the adapters.
    options.env = {
        "SLURM_JOB_ID=77", "SLURM_JOB_NODELIST=" + node_list, "SLURM_TASKS_PER_NODE=" + tasks,
        "TASKVANE_SLURM_ADAPTERS=" + std::string(TASKVANE_TEST_SOURCE_DIR) + "/fakehosts"};
  }
  // Replaces the script the constructor wrote; the next run gets the new answer.
  void set_scontrol(const std::string& body) { write_script(bin + "/scontrol", body); }
  e2e::process_result run(std::vector<std::string> args) const {
    // args is a copy, so callers give only the words that follow RUN --slurm and their own vector
    // stays as it was.
    args.insert(args.begin(), {"RUN", "--slurm"});
    return w.run(args, options);
  }
  // Picks the cleaning calls out of the log by their prefix and keeps the log's order. Callers
  // count or sort them, since the order among the nodes is not part of what is tested.
  std::vector<std::string> clean_ups() const {
    std::vector<std::string> lines;
    for (const std::string& call : w.calls()) {
      if (call.rfind("rsh --taskvane-clean ", 0) == 0)
        lines.push_back(call);
    }
    return lines;
  }
};

// Nothing of a run: no status file, no lock, no command.
void expect_nothing_opened(const test_world& w) {
  EXPECT_FALSE(w.file_exists("status.txt"));
  EXPECT_FALSE(w.file_exists("taskvane.lock"));
  EXPECT_TRUE(w.calls().empty());
}

TEST(Slurm, OutsideAnAllocationNothingIsOpened) {
  struct outside_case {
    std::vector<std::string> env;
    std::vector<std::string> words;
    std::string reason;
  };
  // A variable set to nothing counts as not set. The 4(2) case lacks the x of a repeat count. In
  // the next one, 4(x2) means 4 tasks on each of 2 nodes, while n[1-3] names 3, so the two lists
  // disagree. The last case has a good allocation and is refused only for its extra word.
  const outside_case cases[] = {
      {{}, {}, "SLURM_JOB_ID is not set"},
      {{"SLURM_JOB_ID="}, {}, "SLURM_JOB_ID is not set"},
      {{"SLURM_JOB_ID=5", "SLURM_TASKS_PER_NODE=4"}, {}, "SLURM_JOB_NODELIST is not set"},
      {{"SLURM_JOB_ID=5", "SLURM_JOB_NODELIST=n1"}, {}, "SLURM_TASKS_PER_NODE is not set"},
      {{"SLURM_JOB_ID=5", "SLURM_JOB_NODELIST=n[1-2", "SLURM_TASKS_PER_NODE=4"},
       {},
       "SLURM_JOB_NODELIST n[1-2 is not a list of nodes"},
      {{"SLURM_JOB_ID=5", "SLURM_JOB_NODELIST=n1", "SLURM_TASKS_PER_NODE=4(2)"},
       {},
       "SLURM_TASKS_PER_NODE 4(2) is not a list of task counts"},
      {{"SLURM_JOB_ID=5", "SLURM_JOB_NODELIST=n[1-3]", "SLURM_TASKS_PER_NODE=4(x2)"},
       {},
       "SLURM_TASKS_PER_NODE 4(x2) counts 2 nodes, and SLURM_JOB_NODELIST n[1-3] names 3"},
      {{"SLURM_JOB_ID=5", "SLURM_JOB_NODELIST=n1", "SLURM_TASKS_PER_NODE=4"},
       {"--watch-hosts"},
       "its places are the allocation's, and --watch-hosts has no host list to watch"},
  };
  for (const outside_case& c : cases) {
    test_world w;
    // The host, the job and the host list are all usable, so the only thing that can end the run
    // is the environment or the extra word.
    w.add_host("n1");
    e2e::stage_jobs(w, {"upcase"}, "n1\n");
    e2e::start_options options;
    options.env = c.env;
    std::vector<std::string> args = {"RUN", "--slurm"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const e2e::process_result o = w.run(args, options);
    // On Windows the same reason is expected for every case, whatever its variables say.
    const std::string reason = e2e::ON_WINDOWS ? "Slurm does not run on Windows" : c.reason;
    EXPECT_EQ(o.exit_status, 255) << reason;
    // Equality, not a search: the error must be the only output, with no start line before it.
    EXPECT_EQ(o.out, crlf(OUTSIDE + reason + " \n")) << reason;
    expect_nothing_opened(w);
  }
}

TEST(Slurm, WithoutTheSlurmAdaptersNothingIsOpened) {
  E2E_POSIX_ONLY("Slurm");
  slurm_world s("n1", "2");
  s.w.add_host("n1");
  e2e::stage_jobs(s.w, {"upcase"}, "");
  fs::create_directories(s.w.root + "/no-adapters");
  // back() is the adapters' entry. The new folder exists but is empty, while the rcp and rsh in
  // user-bin are still on PATH, so the test also shows that those are not taken instead.
  s.options.env.back() = "TASKVANE_SLURM_ADAPTERS=" + s.w.root + "/no-adapters";
  const e2e::process_result o = s.run({});
  EXPECT_EQ(o.exit_status, 255);
  EXPECT_EQ(o.out, crlf("*** ERROR in main() - --slurm needs the Slurm adapters rcp and rsh of "
                        "libexec/taskvane/slurm beside taskvane's folder, and they are not there "
                        "\n"));
  expect_nothing_opened(s.w);
}

TEST(Slurm, ThePlacesAreTheAllocationsTasksInTurnAndTheNodesAreCleaned) {
  E2E_POSIX_ONLY("Slurm");
  // 2(x2),1 gives n1 and n2 two tasks each and gpu01 one, five places in all. They are dealt in
  // rounds: n1, n2, gpu01, then n1, n2, as gpu01 has none left.
  slurm_world s("n[1-2],gpu01", "2(x2),1");
  for (const char* node : {"n1", "n2", "gpu01"})
    s.w.add_host(node);
  // A working host, so a program that did read the host list would use it and leave its name in
  // the calls checked below.
  s.w.add_host("listed");
  // The host list is a record of another run: neither read nor written.
  e2e::stage_jobs(s.w, {"upcase", "upcase", "upcase", "upcase", "upcase", "upcase"}, "listed\n");

  const e2e::process_result o = s.run({});

  // 1 is the status of a run that went well; errors end with 255.
  EXPECT_EQ(o.exit_status, 1) << o.out;
  for (int k = 1; k <= 6; ++k) {
    const std::string n = std::to_string(k);
    EXPECT_EQ(s.w.read_file("out" + n), e2e::fixture_output("upcase", "input " + n + "\n"));
  }
  EXPECT_EQ(s.w.read_file("hostlist.txt"), "listed\n");
  // The first jobs spread over the nodes, in the places' order.
  const char* first_places[] = {"n1", "n2", "gpu01", "n1", "n2"};
  // Five of the six jobs are checked, one for each place. The sixth waits for a place to come
  // free, so its host depends on timing.
  for (int k = 1; k <= 5; ++k)
    EXPECT_TRUE(contains(o.out, "Running (p" + std::to_string(k) + " in" + std::to_string(k) +
                                    " out" + std::to_string(k) + ") on " + first_places[k - 1]))
        << o.out;
  // One line for each place and not for each node, so n1 and n2 appear twice.
  EXPECT_TRUE(contains(s.w.read_file("status.txt"),
                       "n1 is a valid host.\r\nn2 is a valid host.\r\ngpu01 is a valid host.\r\n"
                       "n1 is a valid host.\r\nn2 is a valid host.\r\n"))
      << s.w.read_file("status.txt");
  const std::vector<std::string> calls = s.w.calls();
  for (const std::string& call : calls)
    EXPECT_FALSE(contains(call, "listed")) << call;
  // Once per node, after every command of the jobs.
  ASSERT_GE(calls.size(), 3u);
  // The size check above keeps end() - 3 inside the vector. The three are sorted because the nodes
  // may be cleaned in any order.
  std::vector<std::string> last(calls.end() - 3, calls.end());
  std::sort(last.begin(), last.end());
  EXPECT_EQ(last, (std::vector<std::string>{"rsh --taskvane-clean gpu01", "rsh --taskvane-clean n1",
                                            "rsh --taskvane-clean n2"}));
  // With the last three calls already matched, a total of three rules out an earlier cleaning, and
  // a second one for nodes that hold two places.
  EXPECT_EQ(s.clean_ups().size(), 3u);
}

TEST(Slurm, ThePlaceLimitIsTheTaskCountUnlessMaxHostsLowersIt) {
  E2E_POSIX_ONLY("Slurm");
  {
    // Past the 250 places a host list gets by default.
    slurm_world s("big1", "260");
    s.w.add_host("big1");
    e2e::stage_jobs(s.w, {"upcase"}, "");
    const e2e::process_result o = s.run({});
    EXPECT_EQ(o.exit_status, 1) << o.out;
    EXPECT_FALSE(contains(o.out, "more than")) << o.out;
    // 260 lines for one node: each task became a place and none was cut off.
    EXPECT_EQ(count_of(s.w.read_file("status.txt"), "big1 is a valid host.\r\n"), 260);
  }
  {
    slurm_world s("n[1-2],gpu01", "2(x2),1");
    for (const char* node : {"n1", "n2", "gpu01"})
      s.w.add_host(node);
    e2e::stage_jobs(s.w, {"upcase", "upcase", "upcase"}, "");
    // The first two places in turn are n1 and n2, so gpu01, the third, is the first one dropped
    // and the one the message names.
    const e2e::process_result o = s.run({"--max-hosts", "2"});
    EXPECT_EQ(o.exit_status, 1) << o.out;
    EXPECT_TRUE(contains(
        o.out,
        "*** ERROR in run() - more than 2 hosts: host gpu01 and those after it are not used"))
        << o.out;
    EXPECT_FALSE(contains(o.out, ") on gpu01")) << o.out;
    // Every node of the allocation is cleaned, a place of it or not.
    EXPECT_EQ(s.clean_ups().size(), 3u);
  }
}

// Three new-mode jobs and a classic one on two nodes: 3 * 2 + 5 + 2 steps.
void stage_mixed_jobs(test_world& w) {
  // A new-mode job takes 2 steps, a copy and a run. A classic one takes 5: three copies out, the
  // run and a copy back. Each node adds one for its cleaning. stage_jobs has to come first,
  // because the fourth line is appended to the job list it wrote.
  e2e::stage_jobs(w, {"upcase", "upcase", "upcase"}, "");
  w.install_fixture("upcase_classic", "p4");
  w.write_file("in4", "input 4\n");
  // The output file has to exist beforehand: classic mode copies it to the host before the run.
  w.write_file("out4", "");
  w.write_file("joblist.txt", w.read_file("joblist.txt") + e2e::job_line("file", 4));
}

TEST(Slurm, ABatchPastTheStepLimitEndsBeforeAnyCommand) {
  E2E_POSIX_ONLY("Slurm");
  struct budget_case {
    const char* max_steps;
    bool refused;
  };
  // The batch needs 13 steps, so 12 is one too few and 13 just enough: a limit equal to the need
  // is allowed.
  for (const budget_case& c : {budget_case{"12", true}, budget_case{"13", false}}) {
    slurm_world s("n[1-2]", "2(x2)", c.max_steps);
    s.w.add_host("n1");
    s.w.add_host("n2");
    stage_mixed_jobs(s.w);
    const e2e::process_result o = s.run({});
    if (c.refused) {
      EXPECT_EQ(o.exit_status, 255) << o.out;
      EXPECT_TRUE(contains(o.out, crlf("*** ERROR in main() - this batch needs 13 Slurm steps, "
                                       "and the allocation allows 12 (MaxStepCount) \n")))
          << o.out;
      // Not even a cleaning call: the count is settled before anything is sent to a node.
      EXPECT_TRUE(s.w.calls().empty());
    } else {
      EXPECT_EQ(o.exit_status, 1) << o.out;
      EXPECT_EQ(s.clean_ups().size(), 2u);
    }
  }
}

TEST(Slurm, AStepLimitThatCannotBeLearntEndsTheRun) {
  E2E_POSIX_ONLY("Slurm");
  struct scontrol_case {
    const char* body;
    const char* line;
  };
  // Two ways to fail: scontrol ends with an error, or it ends well but its answer has no
  // MaxStepCount. In both the run must stop and not go on without a limit.
  const scontrol_case cases[] = {
      {"echo 'scontrol: error: no controller' >&2\nexit 1\n",
       "*** ERROR in main() - unable to learn the allocation's MaxStepCount: scontrol show config "
       "ended with status 1 \r\n"},
      {"echo 'MaxJobCount = 10000'\n",
       "*** ERROR in main() - unable to learn the allocation's MaxStepCount: scontrol show config "
       "gave none \r\n"},
  };
  for (const scontrol_case& c : cases) {
    slurm_world s("n1", "1");
    s.w.add_host("n1");
    e2e::stage_jobs(s.w, {"upcase"}, "");
    s.set_scontrol(c.body);
    const e2e::process_result o = s.run({});
    EXPECT_EQ(o.exit_status, 255) << o.out;
    EXPECT_TRUE(contains(o.out, c.line)) << o.out;
    EXPECT_TRUE(s.w.calls().empty());
  }
}

TEST(Slurm, AResumeInAnotherAllocationCountsOnlyTheJobsStillToRun) {
  E2E_POSIX_ONLY("Slurm");
  slurm_world first("a[1-2]", "1(x2)");
  first.w.add_host("a1");
  first.w.add_host("a2");
  e2e::stage_jobs(first.w, {"upcase", "fail", "upcase"}, "");
  const e2e::process_result o1 = first.run({"--log", "run.tsv"});
  // The second job's program fails, so the run ends with 255 and leaves two jobs done and one to
  // resume.
  ASSERT_EQ(o1.exit_status, 255) << o1.out;

  // The same folder, later, in an allocation of other nodes: the job that failed
  // runs there, and the log's a1 and a2 are only its record.
  first.w.install_fixture("upcase", "p2");
  first.w.add_host("b1");
  first.w.add_host("b2");
  // A changed copy, passed to w.run directly because slurm_world::run would use the first
  // allocation's options. The task counts stay 1(x2), which still fits two nodes.
  e2e::start_options options = first.options;
  options.env[0] = "SLURM_JOB_ID=78";
  options.env[1] = "SLURM_JOB_NODELIST=b[1-2]";
  // One job still to run on two nodes: 2 + 2 steps.
  first.set_scontrol("echo 'MaxStepCount = 3'\n");
  // Counting all three jobs would give 3 * 2 + 2 = 8 steps, so the 4 in the message shows that the
  // finished ones are left out.
  const e2e::process_result refused =
      first.w.run({"RUN", "--slurm", "--resume", "run.tsv"}, options);
  EXPECT_EQ(refused.exit_status, 255) << refused.out;
  EXPECT_TRUE(contains(refused.out, "this batch needs 4 Slurm steps, and the allocation allows 3"))
      << refused.out;

  first.set_scontrol("echo 'MaxStepCount = 4'\n");
  // Resumes from the same log as the refused run, which must therefore have left it usable.
  const e2e::process_result o2 = first.w.run({"RUN", "--slurm", "--resume", "run.tsv"}, options);
  EXPECT_EQ(o2.exit_status, 1) << o2.out;
  EXPECT_EQ(count_of(o2.out, " completed in an earlier run"), 2) << o2.out;
  EXPECT_TRUE(contains(o2.out, "Running (p2 in2 out2) on b1")) << o2.out;
  EXPECT_EQ(first.w.read_file("out2"), e2e::fixture_output("upcase", "input 2\n"));
  // The leading newline ties the match to the start of a row. The first job's row must still name
  // a1, the host it really ran on.
  EXPECT_TRUE(contains(first.w.read_file("run.tsv"), "\n1\tout1\ta1\t"))
      << first.w.read_file("run.tsv");
}

TEST(Slurm, AStopBySignalStillCleansEveryNode) {
  E2E_POSIX_ONLY("a signal to the master");
  slurm_world s("n[1-2]", "1(x2)");
  s.w.add_host("n1");
  s.w.add_host("n2");
  e2e::stage_jobs(s.w, {"hold", "upcase"}, "");
  std::vector<std::string> args = {"RUN", "--slurm"};
  const e2e::started_binary started = s.w.start(args, s.options);
  // The signal waits until a job is known to be running, so the stop comes in the middle of a run.
  ASSERT_TRUE(s.w.wait_for("held", 20));
  e2e::send_terminate(started);
  // The calls are read only after the program has ended, as the cleaning follows the signal.
  const e2e::process_result o = s.w.finish(started);
  // 128 plus the signal's number, 15 for SIGTERM: 143.
  EXPECT_EQ(o.exit_status, 128 + 15) << o.out;
  std::vector<std::string> cleaned = s.clean_ups();
  std::sort(cleaned.begin(), cleaned.end());
  EXPECT_EQ(cleaned,
            (std::vector<std::string>{"rsh --taskvane-clean n1", "rsh --taskvane-clean n2"}));
}

}  // namespace
