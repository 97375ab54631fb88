// End-to-end: the run's folder stays the run's own. The log never takes the place
// of a file of the run, one master at a time uses the folder, and no link that
// someone left in it makes the master write outside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/world.h"

namespace {

using e2e::contains;
using e2e::count_of;
using e2e::crlf;
using e2e::start_options;
using e2e::test_world;

// Binary mode keeps CR and LF as they are on disk, so the comparisons below are byte for byte. A
// file that can't be opened reads as an empty string, which fails a comparison with "keep\n" just
// as changed text does.
std::string text_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Folder, ALogNamedAfterARunFileIsRefusedBeforeAnythingIsOpened) {
  // The first four names lead to files the run uses, two of them only once "./" and "sub/.." are
  // resolved; comparing the bare text would let those through. The last is an absolute path and
  // matches no file of the run, so it is refused for its form.
  for (const char* name :
       {"joblist.txt", "./joblist.txt", "sub/../hostlist.txt", "status.txt", "/tmp/x.tsv"}) {
    SCOPED_TRACE(name);
    test_world w;
    w.add_host("h1");
    e2e::stage_jobs(w, {"upcase"}, "h1\n");
    // An earlier run's record is put in place so that its survival shows the refusal came before
    // status.txt was opened for writing.
    w.write_file("status.txt", "old record\r\n");
    const std::string jobs = w.read_file("joblist.txt");

    const e2e::process_result o = w.run({"RUN", "--log", name});

    EXPECT_EQ(o.exit_status, 255);
    EXPECT_EQ(count_of(o.out, "*** ERROR in main() - "), 1) << o.out;
    EXPECT_EQ(w.read_file("joblist.txt"), jobs);
    EXPECT_EQ(w.read_file("hostlist.txt"), "h1\n");
    EXPECT_EQ(w.read_file("status.txt"), "old record\r\n");
    // No lock file either: the name is judged before the master takes the folder. Names that only
    // the job list reveals are judged later, as the next test shows.
    EXPECT_FALSE(w.file_exists("taskvane.lock"));
    EXPECT_TRUE(w.calls().empty());
  }
}

TEST(Folder, ALogNamedAfterAJobsFileEndsTheRunAfterSetUp) {
  // The program, input and output of job 1 as stage_jobs names them. The master learns these names
  // only by reading the job list, so this refusal can't come as early as that of a fixed name such
  // as joblist.txt.
  for (const char* name : {"p1", "in1", "out1"}) {
    SCOPED_TRACE(name);
    test_world w;
    w.add_host("h1");
    e2e::stage_jobs(w, {"upcase"}, "h1\n");
    const std::string before = w.read_file(name);

    const e2e::process_result o = w.run({"RUN", "--log=" + std::string(name)});

    EXPECT_EQ(o.exit_status, 255);
    EXPECT_TRUE(contains(o.out, crlf("*** ERROR in main() - the log file " + std::string(name) +
                                     " is already used by this run \n")))
        << o.out;
    // Opening the log for writing before comparing names would have emptied or extended this file.
    EXPECT_EQ(w.read_file(name), before);
    // The sections are written; no command ran and no summary follows.
    const std::string status = w.read_file("status.txt");
    // "Job was run" is written for a valid job during set-up, so it is no proof that a command
    // ran. The lines with "valid host" belong to the summary at the end, and their absence shows
    // where the run stopped.
    EXPECT_TRUE(contains(status, "Job was run\r\n"));
    EXPECT_FALSE(contains(status, "valid host"));
    EXPECT_TRUE(w.calls().empty());
  }
}

TEST(Folder, ASecondMasterInTheFolderIsTurnedAwayWithTheFirstOnesPid) {
  test_world w;
  w.add_host("h1");
  e2e::stage_jobs(w, {"slow"}, "h1\n");
  start_options slow;
  // The sleep keeps the first master busy while the RUN and the TRANSFER below are both tried and
  // status.txt is read. If it were shorter than those steps, the folder could be free again and
  // the refusals would not come.
  slow.env = {"TASKVANE_FIXTURE_SLEEP=8"};
  const e2e::started_binary first = w.start({"RUN"}, slow);
  // The first master holds the folder from before it makes status.txt.
  ASSERT_TRUE(w.wait_for("work/status.txt", 20));

  const e2e::process_result second = w.run({"RUN"});
  const e2e::process_result transfer = w.run({"TRANSFER", "in1", "h1"});
  // Read before finish(), because the first master adds its summary when it ends and the check for
  // a missing "valid host" would then fail.
  const std::string status_meanwhile = w.read_file("status.txt");
  const e2e::process_result o = w.finish(first);

  // The pid in the message must be that of the process started above, so a user can find the run
  // that holds the folder.
  const std::string refusal = crlf("*** ERROR in main() - another run is using this folder (pid " +
                                   std::to_string(first.pid) + ") \n");
  EXPECT_EQ(second.exit_status, 255);
  EXPECT_TRUE(contains(second.out, "<<< \r\n" + refusal)) << second.out;
  // One of the three line ends is the refusal's own, so a further message after it would show
  // here.
  EXPECT_EQ(count_of(second.out, "\n"), 3);
  EXPECT_EQ(transfer.exit_status, 255);
  // The whole output is compared: TRANSFER prints its own line and the refusal, without the
  // heading that RUN puts before it.
  EXPECT_EQ(transfer.out, crlf("Transferring file in1 to host h1... \n") + refusal);
  EXPECT_TRUE(contains(status_meanwhile, "Job was run\r\n"));
  EXPECT_FALSE(contains(status_meanwhile, "valid host"));

  // An exit status of 1 means that all went well, for RUN and TRANSFER alike; 255 stands for an
  // error. The first run must not suffer from the two that were turned away.
  EXPECT_EQ(o.exit_status, 1) << o.out;
  // A second summary, or a lost one, would mean that another master had written to the same
  // status.txt.
  EXPECT_EQ(count_of(w.read_file("status.txt"), "There are"), 1);
  EXPECT_EQ(w.calls().size(), 2u);  // the first master's test copy and run

  // The lock stays behind in its file, and holds nobody up.
  EXPECT_TRUE(w.file_exists("taskvane.lock"));
  // The file that the earlier run left is present when this run starts, so the mere existence of
  // taskvane.lock must not count as being held.
  EXPECT_EQ(w.run({"RUN"}).exit_status, 1);
}

// Some kinds of file lock, such as those of fcntl, are dropped as soon as the process closes any
// descriptor of that file. Set-up that opened the lock as a job's program or input could lose it
// that way, so a second master is tried once set-up has gone past such a job.
TEST(Folder, TheLockIsNoJobsProgramOrInputAndHoldsWhateverSetUpOpens) {
  struct test_case {
    const char* role;  // "Executable" or "Input"
    const char* name;  // what the job names
    const char* link;  // "", "symbolic" or "hard": how name leads to the lock
  };
  const test_case cases[] = {
      {"Executable", "taskvane.lock", ""},     {"Input", "taskvane.lock", ""},
      {"Executable", "lock-link", "symbolic"}, {"Input", "lock-link", "symbolic"},
      {"Executable", "lock-copy", "hard"},     {"Input", "lock-copy", "hard"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(std::string(c.role) + " " + c.name);
    if (e2e::ON_WINDOWS && *c.link)
      continue;  // links of either kind are made here with POSIX calls
    test_world w;
    w.add_host("h1");
    e2e::stage_jobs(w, {"upcase", "slow"}, "h1\n");
    // The file has to exist before the links are made, since a hard link needs a target. It also
    // makes the cases without a link name a file that is really there.
    w.write_file("taskvane.lock", "");
    // A symbolic link's relative target is resolved from the link's own folder, so the bare name
    // is enough here. The hard link below needs the full path, which would otherwise be taken from
    // the test's current folder.
    if (std::string(c.link) == "symbolic")
      std::filesystem::create_symlink("taskvane.lock", w.work + "/" + c.name);
    if (std::string(c.link) == "hard")
      std::filesystem::create_hard_link(w.work + "/taskvane.lock", w.work + "/" + c.name);
    const bool as_program = std::string(c.role) == "Executable";
    // Only one field of job 1 is replaced. For an Input of lock-copy the list starts with "std p1
    // lock-copy out1", for an Executable of lock-link with "std lock-link in1 out1". Job 2 stays
    // valid and slow, so the master still holds the folder when the second one comes.
    w.write_file("joblist.txt", std::string("std ") + (as_program ? c.name : "p1") + " " +
                                    (as_program ? "in1" : c.name) + " out1\n" +
                                    e2e::job_line("std", 2));
    start_options slow;
    slow.env = {"TASKVANE_FIXTURE_SLEEP=2"};
    const e2e::started_binary first = w.start({"RUN"}, slow);
    ASSERT_TRUE(w.wait_for("work/status.txt", 20));
    const e2e::process_result second = w.run({"RUN"});
    const e2e::process_result o = w.finish(first);

    EXPECT_EQ(second.exit_status, 255);
    EXPECT_TRUE(contains(second.out, "another run is using this folder")) << second.out;
    const std::string status = w.read_file("status.txt");
    // The message has the name the job used, not taskvane.lock, so the links must have been
    // recognised by the file they lead to.
    EXPECT_TRUE(contains(
        status, std::string(c.role) + " file " + c.name + " is already used by this run. \r\n"))
        << status;
    EXPECT_TRUE(contains(status, "Job was not run\r\n"));
    EXPECT_TRUE(contains(o.out, "Job with outfile out2 completed")) << o.out;
    EXPECT_EQ(w.calls().size(), 2u);  // job 2's test copy and run
  }
}

TEST(Folder, AMasterKilledOutrightLeavesNoLockBehind) {
  E2E_POSIX_ONLY("SIGKILL");
  test_world w;
  w.add_host("h1");
  e2e::stage_jobs(w, {"hold"}, "h1\n");
  const e2e::started_binary first = w.start({"RUN"}, start_options());
  // The file held appears once the job's program runs, so the master is killed in the middle of a
  // job and not during set-up.
  ASSERT_TRUE(w.wait_for("held", 20));
  // SIGKILL can't be caught, so the master gets no chance to clean up. Whatever frees the folder
  // has to happen without its help.
  e2e::kill_outright(first.pid);
  w.finish(first);
  int program = 0;
  std::ifstream(w.root + "/held") >> program;
  // A failed read leaves 0 here, and kill() takes 0 as the caller's whole process group, so the
  // test stops before it could signal itself.
  ASSERT_GT(program, 0);
  // The job's program is a process of its own and is ended separately, so that it doesn't go on
  // after its master.
  e2e::kill_outright(program);

  e2e::stage_jobs(w, {"upcase"}, "h1\n");
  const e2e::process_result o = w.run({"RUN"});
  EXPECT_EQ(o.exit_status, 1) << o.out;
  EXPECT_TRUE(contains(o.out, "Job with outfile out1 completed"));
}

TEST(Folder, StatusAndLogThatAreLinksAreNeverWrittenThrough) {
  E2E_POSIX_ONLY("symbolic links");
  struct test_case {
    const char* file;
    // A dangling link points to a file that doesn't exist. Opening it to write would create that
    // file, whereas opening a link to an existing file would empty it; the two cases need
    // different checks afterwards.
    bool dangling;
    const char* error;
  };
  const test_case cases[] = {
      {"status.txt", false, "*** ERROR in run() - unable to open status file status.txt \n"},
      {"status.txt", true, "*** ERROR in run() - unable to open status file status.txt \n"},
      {"run.tsv", false, "*** ERROR in main() - the log file run.tsv is a link \n"},
      {"run.tsv", true, "*** ERROR in main() - the log file run.tsv is a link \n"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.dangling ? " dangling" : ""));
    test_world w;
    w.add_host("h1");
    e2e::stage_jobs(w, {"upcase"}, "h1\n");
    const std::string outside = w.root + "/outside";
    if (!c.dangling)
      std::ofstream(outside) << "keep\n";
    std::filesystem::create_symlink(outside, w.work + "/" + c.file);

    // The log is asked for in each case, also where status.txt is the link, so one command line
    // serves all four.
    const e2e::process_result o = w.run({"RUN", "--log", "run.tsv"});

    EXPECT_EQ(o.exit_status, 255);
    EXPECT_TRUE(contains(o.out, crlf(c.error))) << o.out;
    if (c.dangling)
      EXPECT_FALSE(std::filesystem::exists(outside));
    else
      EXPECT_EQ(text_of(outside), "keep\n");
    EXPECT_TRUE(w.calls().empty());
  }
}

TEST(Folder, AnOutputThatIsALinkMakesItsJobInvalidWhileLinkedProgramsAndInputsRun) {
  E2E_POSIX_ONLY("symbolic links");
  test_world w;
  w.add_host("h1");
  e2e::stage_jobs(w, {"upcase", "upcase"}, "h1\n");
  const std::string outside = w.root + "/outside";
  std::ofstream(outside) << "keep\n";
  // stage_jobs has already made out1, and create_symlink fails on a name that exists.
  std::filesystem::remove(w.work + "/out1");
  std::filesystem::create_symlink(outside, w.work + "/out1");
  // Job 2 reads its program and input through links: they are only read.
  std::filesystem::rename(w.work + "/p2", w.work + "/real-p2");
  std::filesystem::create_symlink("real-p2", w.work + "/p2");
  // The input is moved out of the run's folder altogether, while the program's link stays within
  // it: for files that are only read, neither kind of link is an obstacle.
  std::filesystem::rename(w.work + "/in2", w.root + "/real-in2");
  std::filesystem::create_symlink(w.root + "/real-in2", w.work + "/in2");

  const e2e::process_result o = w.run({"RUN"});

  const std::string status = w.read_file("status.txt");
  EXPECT_TRUE(contains(status, "Output file out1 is a link. \r\nJob was not run\r\n")) << status;
  EXPECT_TRUE(contains(status, "Executable file p2 found. \r\nInput file in2 found. \r\n"));
  EXPECT_EQ(text_of(outside), "keep\n");
  EXPECT_TRUE(contains(o.out, "Job with outfile out2 completed"));
  EXPECT_EQ(w.read_file("out2"), e2e::fixture_output("upcase", "input 2\n"));
  EXPECT_EQ(o.exit_status, 255);  // the job that was not valid was not run
}

// Outputs, the log and the report are refused when a folder on their way is a
// link ("data" leads outside) or when the file has a second name outside: nothing
// of the run lands there. Job 2 runs, so the run gets as far as writing.
TEST(Folder, FilesReachedThroughALinkOrWithASecondHardLinkAreRefused) {
  E2E_POSIX_ONLY("symbolic and hard links");
  struct test_case {
    const char* what;
    std::vector<std::string> options;
    const char* job1_output;             // written into the job list for job 1
    const char* status_line;             // "" for a refusal on the console
    const char* console_line;            // "" for a refusal in status.txt
    const char* second_name = "hl.out";  // of outside/hl.out, in the run's folder
  };
  const test_case cases[] = {
      {"output in a linked folder",
       {},
       "data/a.out",
       "Output file data/a.out is reached through a link. \r\nJob was not run\r\n",
       ""},
      {"output with a second name",
       {},
       "hl.out",
       "Output file hl.out has more than one hard link. \r\nJob was not run\r\n",
       ""},
      {"log in a linked folder",
       {"--log", "data/run.log"},
       "out1",
       "",
       "*** ERROR in main() - the log file data/run.log is reached through a link \n"},
      {"log with a second name",
       {"--log", "hl.out"},
       "out1",
       "",
       "*** ERROR in main() - the log file hl.out has more than one hard link \n"},
      {"report in a linked folder",
       {"--report", "data/rep.html"},
       "out1",
       "",
       "*** ERROR in main() - the report file data/rep.html is reached through a link \n"},
      {"report with a second name",
       {"--report", "hl.out"},
       "out1",
       "",
       "*** ERROR in main() - the report file hl.out has more than one hard link \n"},
      {"status file with a second name",
       {},
       "out1",
       "",
       "*** ERROR in run() - unable to open status file status.txt \n",
       "status.txt"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.what);
    test_world w;
    w.add_host("h1");
    e2e::stage_jobs(w, {"upcase", "upcase"}, "h1\n");
    const std::string outside = w.root + "/outside";
    std::filesystem::create_directory(outside);
    // All four targets exist with known text, so a write through any route changes one of them.
    // The count of 4 entries after the run catches a new file, such as a temporary one, that the
    // text checks would miss.
    for (const char* name : {"a.out", "run.log", "rep.html", "hl.out"})
      std::ofstream(outside + "/" + name) << "keep\n";
    std::filesystem::create_directory_symlink(outside, w.work + "/data");
    // The link is made in every case, also where nothing uses it. The status file case names it
    // status.txt, so the record the master opens is itself the second name of outside/hl.out.
    std::filesystem::create_hard_link(outside + "/hl.out", w.work + "/" + c.second_name);
    // With data/a.out the list reads "std p1 in1 data/a.out" and then "std p2 in2 out2". Through
    // the data link, that output would be outside/a.out.
    w.write_file("joblist.txt", std::string("std p1 in1 ") + c.job1_output + "\nstd p2 in2 out2\n");
    std::vector<std::string> args = {"RUN"};
    args.insert(args.end(), c.options.begin(), c.options.end());

    const e2e::process_result o = w.run(args);

    for (const char* name : {"a.out", "run.log", "rep.html", "hl.out"})
      EXPECT_EQ(text_of(outside + "/" + name), "keep\n") << name;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), {}), 4);
    // A refused log, report or status file ends the run before any command. A refused output only
    // makes job 1 invalid, and job 2 still has to complete.
    if (*c.console_line) {
      EXPECT_EQ(o.exit_status, 255);
      EXPECT_TRUE(contains(o.out, crlf(c.console_line))) << o.out;
      EXPECT_TRUE(w.calls().empty());
    } else {
      EXPECT_TRUE(contains(w.read_file("status.txt"), c.status_line)) << w.read_file("status.txt");
      EXPECT_TRUE(contains(o.out, "Job with outfile out2 completed")) << o.out;
    }
  }
}

}  // namespace
