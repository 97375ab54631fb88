/*
 * Runs set-up on small job and host lists and checks what it leaves: the tables, the result counts
 * and the text of the status file. The fixture makes a scratch folder the current one and fills it
 * with small files; a test then hands its two lists to load(), which writes them to disk, runs
 * set_up_run and reads the status file back for the checks. Tables outlive a load, so a test that
 * loads several lists replaces them in between. The read-error tests call set_up_run themselves,
 * with a descriptor that cannot be read, and the mode words are tested without the fixture.
 */
#include "master/setup.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "support/scratch.h"

namespace {

// The file names in the job lists are relative, since names leading out of the folder are refused;
// that is why the fixture changes the current folder and remembers the previous one.
struct SetUpRun : ::testing::Test {
  std::string dir, previous;
  std::unique_ptr<run_tables> tables = std::make_unique<run_tables>();
  setup_result outcome;
  std::string status;

  // The output files have to exist too: check_job opens each of the three files for reading, so a
  // job with an output that is not there is invalid. Tests use a name outside this list, such as
  // "missing" or "nope", to get such a job.
  void SetUp() override {
    dir = scratch::make_folder("setup-");
    ASSERT_NE(dir, "");
    previous = std::filesystem::current_path().string();
    std::filesystem::current_path(dir);
    for (const char* name : {"p", "in", "out", "q", "in2", "out2", "out3"})
      put(name, "x");
  }
  // The current folder is changed back first, as some platforms do not remove a folder that is a
  // process's current one.
  void TearDown() override {
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
  }
  // Binary, so that line ends and control bytes reach the file as the test wrote them.
  void put(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  // Adds to whatever tables holds: jobs of an earlier load would still claim their files and clash
  // with the same names here.
  void load(const std::string& job_list, const std::string& host_list) {
    put("joblist.txt", job_list);
    put("hostlist.txt", host_list);
    word_reader jobs, hosts;
    jobs.fd = open_for_reading("joblist.txt");
    hosts.fd = open_for_reading("hostlist.txt");
    text_writer* file = create_text_file("status.txt");
    // The last argument makes the two lists and the status file count as used by the run, so a job
    // that names one of them as its output is refused.
    outcome = set_up_run(*tables, jobs, hosts, file, {"joblist.txt", "hostlist.txt", "status.txt"});
    // Closed before the file is read back, so that text still held by the writer is in it. Set-up
    // closes neither the writer nor the two descriptors; that is left to its caller.
    close_text_file(file);
    close_descriptor(jobs.fd);
    close_descriptor(hosts.fd);
    std::ifstream in("status.txt", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    status = all.str();
  }
  // In table order, which is list order, with the names that were not allowed among them.
  std::vector<std::string> host_names() {
    std::vector<std::string> names;
    names.reserve(host_count(*tables));
    for (int h = 0; h < host_count(*tables); ++h)
      names.push_back(tables->places[h].name);
    return names;
  }
  std::vector<host_state> host_states() {
    std::vector<host_state> states;
    states.reserve(host_count(*tables));
    for (int h = 0; h < host_count(*tables); ++h)
      states.push_back(tables->places[h].state);
    return states;
  }
  // The index counts stored jobs from 0, not groups of the job list: after an invalid second
  // group, job(1) is the third group.
  const job_entry& job(int i) { return tables->jobs[i]; }
  // "" for a job that has no host yet.
  std::string host_of(int i) { return host_name_of(*tables, job(i)); }
};

TEST(ModeWord, OnlyTheThreeSpellings) {
  struct test_case {
    const char* word;
    int mode;  // the mode's value, -1: no mode
  };
  // Held as int so that -1 can stand beside the two modes for "no mode".
  const int CLASSIC = static_cast<int>(job_mode::MODE_CLASSIC);
  const int NEW = static_cast<int>(job_mode::MODE_NEW);
  const test_case cases[] = {{"file", CLASSIC}, {"File", CLASSIC}, {"FILE", CLASSIC}, {"std", NEW},
                             {"Std", NEW},      {"STD", NEW},      {"sTd", -1},       {"fILE", -1},
                             {"files", -1},     {"", -1},          {"stdin", -1}};
  for (const test_case& c : cases) {
    // mode_for_word leaves the mode alone when it returns false, so the value set here says
    // nothing then, and the check below goes by found first.
    job_mode mode = job_mode::MODE_CLASSIC;
    bool found = mode_for_word(c.word, &mode);
    EXPECT_EQ(found ? static_cast<int>(mode) : -1, c.mode) << c.word;
  }
}

// Four groups, the second with an output that does not exist. Set-up takes a host name only after
// a job is stored, so h1 goes to the first group and h2 to the third. The fourth is valid but
// finds the host list at its end, and waits with host index -1.
TEST_F(SetUpRun, InvalidJobTakesNoHostName) {
  load("std p in out\nstd p in missing\nfile q in2 out2\nStd p in out3\n", "h1\nh2\n");
  ASSERT_EQ(job_count(*tables), 3);
  EXPECT_EQ(host_of(0), "h1");
  EXPECT_EQ(job(0).host_index, 0);
  EXPECT_EQ(job(0).state, job_state::JOB_READY);
  EXPECT_EQ(job(1).exe_name, "q");
  EXPECT_EQ(job(1).mode, job_mode::MODE_CLASSIC);
  EXPECT_EQ(host_of(1), "h2");
  EXPECT_EQ(job(1).host_index, 1);
  EXPECT_EQ(job(2).output_name, "out3");
  EXPECT_EQ(host_of(2), "");
  EXPECT_EQ(job(2).host_index, -1);
  EXPECT_EQ(job(2).state, job_state::JOB_WAITING);
  EXPECT_EQ(host_states(), (std::vector<host_state>{host_state::HOST_BUSY, host_state::HOST_BUSY}));
  EXPECT_EQ(outcome.result, setup_status::OK);
  // An invalid job is not a lost one: jobs_lost counts valid jobs past the limit and an incomplete
  // last group.
  EXPECT_EQ(outcome.jobs_lost, 0);
}

// The job takes h1 as busy; the loop at the end of set-up then reads the remaining names in as
// free. Blank, tab and the end of the file all end a name.
TEST_F(SetUpRun, ExtraHostsStartFree) {
  load("std p in out\n", "h1 h2\th3");
  EXPECT_EQ(host_names(), (std::vector<std::string>{"h1", "h2", "h3"}));
  EXPECT_EQ(host_states(), (std::vector<host_state>{host_state::HOST_BUSY, host_state::HOST_FREE,
                                                    host_state::HOST_FREE}));
}

// Each listing is a place of its own, so a host named twice can run two jobs at once.
TEST_F(SetUpRun, NameListedTwiceGivesTwoEntries) {
  load("std p in out\nstd p in out2\n", "h1\nh1\n");
  EXPECT_EQ(host_names(), (std::vector<std::string>{"h1", "h1"}));
  EXPECT_EQ(job(0).host_index, 0);
  EXPECT_EQ(job(1).host_index, 1);
  EXPECT_EQ(host_states(), (std::vector<host_state>{host_state::HOST_BUSY, host_state::HOST_BUSY}));
}

// The first job passes over two names that are not allowed and gets h2, at index 2 because the
// refused names keep their entries. The second job meets only $(id) and then the end of the list,
// so it waits.
TEST_F(SetUpRun, HostNameNotAllowedIsSkippedAndInvalid) {
  load("std p in out\nstd p in out2\n", "-oProxyCommand=x h;1 h2\n$(id)\n");
  EXPECT_EQ(host_names(), (std::vector<std::string>{"-oProxyCommand=x", "h;1", "h2", "$(id)"}));
  EXPECT_EQ(host_states(),
            (std::vector<host_state>{host_state::HOST_INVALID, host_state::HOST_INVALID,
                                     host_state::HOST_BUSY, host_state::HOST_INVALID}));
  EXPECT_EQ(host_of(0), "h2");
  EXPECT_EQ(job(0).host_index, 2);
  EXPECT_EQ(job(1).state, job_state::JOB_WAITING);
}

// The sections come in list order, and a bad mode word does not keep the three files from being
// looked at. The first job names the same output as the last but is invalid, so it claims nothing
// and the last one may have it. A folder counts as not found, as it cannot be read as a file.
TEST_F(SetUpRun, StatusSectionsForValidAndInvalidJobs) {
  std::filesystem::create_directory("folder");
  load("sTd p in out\nfile nope folder in\nstd a;b in $(x)\r\nSTD p in out", "h1");
  EXPECT_EQ(status,
            "Mode sTd is not valid. \r\n"
            "Executable file p found. \r\n"
            "Input file in found. \r\n"
            "Output file out found. \r\n"
            "Job was not run\r\n"
            "\r\n"
            "Mode is classic. \r\n"
            "Executable file nope could not be found. \r\n"
            "Input file folder could not be found. \r\n"
            "Output file in found. \r\n"
            "Job was not run\r\n"
            "\r\n"
            "Mode is new. \r\n"
            "Executable file a;b has a name that is not allowed. \r\n"
            "Input file in found. \r\n"
            "Output file $(x) has a name that is not allowed. \r\n"
            "Job was not run\r\n"
            "\r\n"
            "Mode is new. \r\n"
            "Executable file p found. \r\n"
            "Input file in found. \r\n"
            "Output file out found. \r\n"
            "Job was run\r\n"
            "\r\n");
  ASSERT_EQ(job_count(*tables), 1);  // the last job counts without a final line break
  EXPECT_EQ(host_of(0), "h1");       // and so does the last host name
}

// Set-up may take a program or input as the job before found it, when the name
// is the same; any other name is looked at, and so is every name of a new set-up.
TEST_F(SetUpRun, ALookAtAFileServesOnlyTheSameName) {
  // A name that exists but is not a readable file, for the case in which the second job's program
  // differs from the first's.
  std::filesystem::create_directory("folder");
  struct test_case {
    std::string job_list;
    std::string reason;  // the second job's first failing line; "": it is valid
  };
  const test_case cases[] = {
      {"std p in out\nstd p in out2\n", ""},
      {"std p in out\nstd p nope out2\n", "Input file nope could not be found."},
      {"std p in out\nstd nope in out2\n", "Executable file nope could not be found."},
      {"std p in out\nstd folder in out2\n", "Executable file folder could not be found."},
      {"std p in out\nstd in p out2\n", ""},
      {"std nope in out\nstd p in out2\n", ""},
  };
  for (const test_case& c : cases) {
    tables = std::make_unique<run_tables>();
    load(c.job_list, "h1\n");
    // The last case begins with an invalid job, so there only the second is stored; with a valid
    // first job the count is 1 or 2, as the second fails or passes.
    const bool first_valid = c.job_list.rfind("std p ", 0) == 0;
    EXPECT_EQ(job_count(*tables), (first_valid ? 1 : 0) + (c.reason.empty() ? 1 : 0)) << c.job_list;
    if (!c.reason.empty()) {
      ASSERT_EQ(tables->untaken.size(), 1u) << c.job_list;
      EXPECT_EQ(tables->untaken[0].reason, c.reason) << c.job_list;
    }
  }

  tables = std::make_unique<run_tables>();
  load("std p in out\n", "h1\n");
  ASSERT_EQ(job_count(*tables), 1);
  // The looks live inside one call of set_up_run, so the next load has to open p again, however
  // soon it comes after the first.
  std::filesystem::remove("p");
  tables = std::make_unique<run_tables>();
  load("std p in out\n", "h1\n");
  EXPECT_EQ(job_count(*tables), 0);
  EXPECT_NE(status.find("Executable file p could not be found."), std::string::npos);
}

TEST_F(SetUpRun, IncompleteLastGroupGetsNoSection) {
  load("std p in out\nstd p in", "h1\n");
  EXPECT_EQ(job_count(*tables), 1);
  EXPECT_EQ(outcome.jobs_lost, 1);
  // The first section begins with "Mode" at position 0; searching from 10 skips that one, so a hit
  // would be a second section.
  EXPECT_EQ(status.find("Mode", 10), std::string::npos);
}

// For the report: each group set-up did not take, with its output and the first
// line of its section that failed (or why a valid one was not taken).
TEST_F(SetUpRun, JobsNotTakenKeepTheirOutputAndFirstFailingLine) {
  struct test_case {
    std::string job_list;
    std::string output, reason;
  };
  // The first case fails on both mode and program, and only the mode is kept, as a later line does
  // not replace a reason already there. The control byte of the third case shows as the four
  // characters \x01 in the reason, while the output name is kept as it was read.
  const test_case cases[] = {
      {"sTd nope in out\n", "out", "Mode sTd is not valid."},
      {"std nope in out\n", "out", "Executable file nope could not be found."},
      {"std p n\x01pe out\n", "out", "Input file n\\x01pe has a name that is not allowed."},
      {"std p in $(x)\n", "$(x)", "Output file $(x) has a name that is not allowed."},
      {"std p in out\nstd q in2 out\n", "out", "Output file out is already used by this run."},
      {"std p in out\nstd p in\n", "", "The job list ends with an incomplete job."},
  };
  for (const test_case& c : cases) {
    tables = std::make_unique<run_tables>();
    load(c.job_list, "h1\n");
    ASSERT_EQ(tables->untaken.size(), 1u) << c.job_list;
    EXPECT_EQ(tables->untaken_count, 1u);
    EXPECT_EQ(tables->untaken[0].output_name, c.output) << c.job_list;
    EXPECT_EQ(tables->untaken[0].reason, c.reason) << c.job_list;
  }

  // Past MAX_UNTAKEN_KEPT only counted; a valid job past max_jobs says so.
  tables = std::make_unique<run_tables>();
  // Set before the load, as set-up takes its limit from the tables. The first job fills the table,
  // the second is valid but too many, and the MAX_UNTAKEN_KEPT + 5 after it name outputs that do
  // not exist. That makes MAX_UNTAKEN_KEPT + 6 jobs not taken, with out2 kept first and x0 second.
  tables->max_jobs = 1;
  std::string jobs = "std p in out\nstd q in2 out2\n";
  for (size_t i = 0; i < MAX_UNTAKEN_KEPT + 5; ++i)
    jobs += "std p in x" + std::to_string(i) + "\n";
  load(jobs, "h1\n");
  ASSERT_EQ(tables->untaken.size(), MAX_UNTAKEN_KEPT);
  EXPECT_EQ(tables->untaken_count, MAX_UNTAKEN_KEPT + 6);
  EXPECT_EQ(tables->untaken[0].output_name, "out2");
  EXPECT_EQ(tables->untaken[0].reason, "More than 1 valid jobs.");
  EXPECT_EQ(tables->untaken[1].reason, "Output file x0 could not be found.");
}

// Each job needs an output of its own, or it would be refused for a clash before the limit is
// reached; program and input may be shared. The two jobs over the limit are valid, so both count
// as lost.
TEST_F(SetUpRun, MoreThanMaxJobs) {
  std::string jobs;
  for (int i = 0; i < MAX_JOBS + 2; ++i) {
    jobs += "std p in o" + std::to_string(i) + "\n";
    put("o" + std::to_string(i), "x");
  }
  load(jobs, "");
  EXPECT_EQ(job_count(*tables), MAX_JOBS);
  EXPECT_EQ(outcome.jobs_lost, 2);
  auto count = [&](const std::string& line) {
    int n = 0;
    for (size_t at = status.find(line); at != std::string::npos; at = status.find(line, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count("Job was run\r\n"), MAX_JOBS);
  EXPECT_EQ(count("Job was not run\r\n"), 2);
  // The last job that was run stands before the first that was not: the limit cuts off the end of
  // the list.
  EXPECT_LT(status.rfind("Job was run\r\n"), status.find("Job was not run\r\n"));
}

// Names past the limit end the reading with a console line, not with an error, so the result stays
// OK. Numbering starts at h0, so the last of 250 places is h249.
TEST_F(SetUpRun, MoreThanMaxHosts) {
  std::string hosts;
  for (int i = 0; i < MAX_HOSTS + 5; ++i)
    hosts += "h" + std::to_string(i) + "\n";
  load("std p in out\n", hosts);
  EXPECT_EQ(host_count(*tables), MAX_HOSTS);
  EXPECT_EQ(tables->places[MAX_HOSTS - 1].name, "h249");
  EXPECT_EQ(outcome.result, setup_status::OK);
}

TEST_F(SetUpRun, ReadErrorOfTheJobList) {
  put("joblist.txt", "std p in out\n");
  put("hostlist.txt", "h1\n");
  word_reader jobs, hosts;
  // The very first read fails, so set-up returns before it has stored a job or read a host name.
  jobs.fd = create_file_anew("joblist.txt");  // reading it fails
  hosts.fd = open_for_reading("hostlist.txt");
  text_writer* file = create_text_file("status.txt");
  EXPECT_EQ(set_up_run(*tables, jobs, hosts, file, {}).result, setup_status::JOB_LIST_READ_ERROR);
  close_text_file(file);
  close_descriptor(jobs.fd);
  close_descriptor(hosts.fd);
}

TEST_F(SetUpRun, ReadErrorOfTheHostList) {
  // Once while a job takes its host, once while the rest are read.
  for (const char* list : {"std p in out\n", ""}) {
    put("joblist.txt", list);
    put("hostlist.txt", "h1\n");
    word_reader jobs, hosts;
    jobs.fd = open_for_reading("joblist.txt");
    hosts.fd = create_file_anew("hostlist.txt");  // reading it fails
    text_writer* file = create_text_file("status.txt");
    EXPECT_EQ(set_up_run(*tables, jobs, hosts, file, {}).result, setup_status::HOST_LIST_READ_ERROR)
        << list;
    close_text_file(file);
    close_descriptor(jobs.fd);
    close_descriptor(hosts.fd);
  }
}

// The label is only printed when a check fails, to tell which case it was.
struct clash_case {
  const char* label;
  std::string job_list;
  std::string last_section;  // lines 1 to 4 of the last job's section
  bool valid;
};

// Programs and inputs may be shared between jobs, since they are only read; an output may be
// neither a file of a stored job, nor the job's own program or input, nor a list or the status
// file. A clash is decided before the file is opened, so its line appears although the file
// exists.
TEST_F(SetUpRun, EachFileHasOneUseInTheRun) {
  std::filesystem::create_directory("data");
  put("data/a.in", "x");
  const std::string ok = "std p in out\n";
  const clash_case cases[] = {
      {"an output used twice", ok + "std q in2 out\n",
       "Mode is new. \r\nExecutable file q found. \r\nInput file in2 found. \r\n"
       "Output file out is already used by this run. \r\n",
       false},
      {"an earlier job's input as output", ok + "std q in2 in\n",
       "Mode is new. \r\nExecutable file q found. \r\nInput file in2 found. \r\n"
       "Output file in is already used by this run. \r\n",
       false},
      {"an earlier job's program as output", ok + "std q in2 p\n",
       "Mode is new. \r\nExecutable file q found. \r\nInput file in2 found. \r\n"
       "Output file p is already used by this run. \r\n",
       false},
      {"its own input as output", "std p in in\n",
       "Mode is new. \r\nExecutable file p found. \r\nInput file in found. \r\n"
       "Output file in is already used by this run. \r\n",
       false},
      {"its own program as output", "std p in p\n",
       "Mode is new. \r\nExecutable file p found. \r\nInput file in found. \r\n"
       "Output file p is already used by this run. \r\n",
       false},
      {"the status file as output", "std p in status.txt\n",
       "Mode is new. \r\nExecutable file p found. \r\nInput file in found. \r\n"
       "Output file status.txt is already used by this run. \r\n",
       false},
      {"the job list as output", "file p in joblist.txt\n",
       "Mode is classic. \r\nExecutable file p found. \r\nInput file in found. \r\n"
       "Output file joblist.txt is already used by this run. \r\n",
       false},
      {"the host list as output", "std p in hostlist.txt\n",
       "Mode is new. \r\nExecutable file p found. \r\nInput file in found. \r\n"
       "Output file hostlist.txt is already used by this run. \r\n",
       false},
      {"an earlier output as input", ok + "std q out out2\n",
       "Mode is new. \r\nExecutable file q found. \r\n"
       "Input file out is the output of another job. \r\nOutput file out2 found. \r\n",
       false},
      {"an earlier output as program", ok + "std out in2 out2\n",
       "Mode is new. \r\nExecutable file out is the output of another job. \r\n"
       "Input file in2 found. \r\nOutput file out2 found. \r\n",
       false},
      // An invalid job claims nothing.
      {"the output of an invalid job", "std missing in out\nstd p in out\n",
       "Mode is new. \r\nExecutable file p found. \r\nInput file in found. \r\n"
       "Output file out found. \r\n",
       true},
      {"one input for two jobs, one program for two jobs", ok + "std p in out2\n",
       "Mode is new. \r\nExecutable file p found. \r\nInput file in found. \r\n"
       "Output file out2 found. \r\n",
       true},
      {"a file in a subfolder", "std p data/a.in out\n",
       "Mode is new. \r\nExecutable file p found. \r\nInput file data/a.in found. \r\n"
       "Output file out found. \r\n",
       true},
  };
  for (const clash_case& c : cases) {
    // New tables for each case, as the files claimed by the case before would clash with this
    // one's.
    tables = std::make_unique<run_tables>();
    load(c.job_list, "");
    const std::string tail =
        c.last_section + (c.valid ? "Job was run\r\n\r\n" : "Job was not run\r\n\r\n");
    // Without this, a status text shorter than the tail would make the subtraction below wrap
    // round and substr throw.
    ASSERT_GE(status.size(), tail.size()) << c.label;
    EXPECT_EQ(status.substr(status.size() - tail.size()), tail) << c.label;
  }
}

// The name is judged before the file is looked for, so /bin/true is refused whether or not it
// exists. A program may not even lie in a subfolder: sub/p is refused, while data/a.in passes as
// an input in the test above. No job is stored, so h1 stays free.
TEST_F(SetUpRun, NamesLeavingTheRunsFolderAreNotAllowed) {
  load(
      "std /bin/true in out\nstd p ../x out\nstd p in /etc/passwd\nstd p in a//b\n"
      "std sub/p in out\n",
      "h/x h1\n");
  const std::string refused = " has a name that is not allowed. \r\n";
  for (const char* line : {"Executable file /bin/true", "Input file ../x",
                           "Output file /etc/passwd", "Output file a//b", "Executable file sub/p"})
    EXPECT_NE(status.find(line + refused), std::string::npos) << line;
  EXPECT_EQ(job_count(*tables), 0);
  EXPECT_EQ(host_states(),
            (std::vector<host_state>{host_state::HOST_INVALID, host_state::HOST_FREE}));
}

// An escape byte written as it is could steer the terminal that shows the status file. Each
// control byte becomes four characters, so the first line takes 32 with its line break, and the 27
// after it reach just past the escaped program name.
TEST_F(SetUpRun, ControlBytesInNamesAreShownEscaped) {
  load(std::string("st\x1b[2Jd p\x07 in out\n"), "");
  EXPECT_EQ(status.substr(0, 59),
            "Mode st\\x1b[2Jd is not valid. \r\nExecutable file p\\x07 has a");
}

}  // namespace
