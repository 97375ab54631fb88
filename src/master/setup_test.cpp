#include "master/setup.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct SetUpRun : ::testing::Test {
  std::string dir, previous;
  std::unique_ptr<run_tables> tables = std::make_unique<run_tables>();
  SetupOutcome outcome;
  std::string status;

  void SetUp() override {
    char templ[] = "/tmp/setup-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
    previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    for (const char* name : {"p", "in", "out", "q", "in2", "out2", "out3"})
      put(name, "x");
  }
  void TearDown() override {
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
  }
  void put(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  void load(const std::string& job_list, const std::string& host_list) {
    put("joblist.txt", job_list);
    put("hostlist.txt", host_list);
    WordReader jobs, hosts;
    jobs.fd = open("joblist.txt", O_RDONLY | O_CLOEXEC);
    hosts.fd = open("hostlist.txt", O_RDONLY | O_CLOEXEC);
    TextWriter* file = create_text_file("status.txt");
    outcome = set_up_run(*tables, jobs, hosts, file);
    close_text_file(file);
    close(jobs.fd);
    close(hosts.fd);
    std::ifstream in("status.txt", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    status = all.str();
  }
  std::vector<std::string> host_names() {
    std::vector<std::string> names;
    for (int h = 0; h < tables->host_count; ++h)
      names.push_back(tables->host_table[h].name);
    return names;
  }
  std::vector<int> host_states() {
    std::vector<int> states;
    for (int h = 0; h < tables->host_count; ++h)
      states.push_back(tables->host_table[h].state);
    return states;
  }
  const job_entry& job(int i) { return tables->job_table[i]; }
};

TEST(ModeWord, OnlyTheThreeSpellings) {
  struct Case {
    const char* word;
    int mode;
  };
  const Case cases[] = {{"file", MODE_CLASSIC}, {"File", MODE_CLASSIC}, {"FILE", MODE_CLASSIC},
                        {"std", MODE_NEW},      {"Std", MODE_NEW},      {"STD", MODE_NEW},
                        {"sTd", -1},            {"fILE", -1},           {"files", -1},
                        {"", -1},               {"stdin", -1}};
  for (const Case& c : cases)
    EXPECT_EQ(mode_for_word(c.word), c.mode) << c.word;
}

TEST_F(SetUpRun, InvalidJobTakesNoHostName) {
  load("std p in out\nstd p in missing\nfile q in2 out2\nStd p in out3\n", "h1\nh2\n");
  ASSERT_EQ(tables->job_count, 3);
  EXPECT_EQ(job(0).host_name, "h1");
  EXPECT_EQ(job(0).host_index, 0);
  EXPECT_EQ(job(0).state, JOB_READY);
  EXPECT_EQ(job(1).exe_name, "q");
  EXPECT_EQ(job(1).mode, MODE_CLASSIC);
  EXPECT_EQ(job(1).host_name, "h2");
  EXPECT_EQ(job(1).host_index, 1);
  EXPECT_EQ(job(2).output_name, "out3");
  EXPECT_EQ(job(2).host_name, "");
  EXPECT_EQ(job(2).host_index, -1);
  EXPECT_EQ(job(2).state, JOB_WAITING);
  EXPECT_EQ(host_states(), (std::vector<int>{HOST_BUSY, HOST_BUSY}));
  EXPECT_EQ(outcome.result, SetupResult::OK);
  EXPECT_EQ(outcome.jobs_lost, 0);
}

TEST_F(SetUpRun, ExtraHostsStartFree) {
  load("std p in out\n", "h1 h2\th3");
  EXPECT_EQ(host_names(), (std::vector<std::string>{"h1", "h2", "h3"}));
  EXPECT_EQ(host_states(), (std::vector<int>{HOST_BUSY, HOST_FREE, HOST_FREE}));
}

TEST_F(SetUpRun, NameListedTwiceGivesTwoEntries) {
  load("std p in out\nstd p in out2\n", "h1\nh1\n");
  EXPECT_EQ(host_names(), (std::vector<std::string>{"h1", "h1"}));
  EXPECT_EQ(job(0).host_index, 0);
  EXPECT_EQ(job(1).host_index, 1);
  EXPECT_EQ(host_states(), (std::vector<int>{HOST_BUSY, HOST_BUSY}));
}

TEST_F(SetUpRun, HostNameNotAllowedIsSkippedAndInvalid) {
  load("std p in out\nstd p in out2\n", "-oProxyCommand=x h;1 h2\n$(id)\n");
  EXPECT_EQ(host_names(), (std::vector<std::string>{"-oProxyCommand=x", "h;1", "h2", "$(id)"}));
  EXPECT_EQ(host_states(),
            (std::vector<int>{HOST_INVALID, HOST_INVALID, HOST_BUSY, HOST_INVALID}));
  EXPECT_EQ(job(0).host_name, "h2");
  EXPECT_EQ(job(0).host_index, 2);
  EXPECT_EQ(job(1).state, JOB_WAITING);
}

TEST_F(SetUpRun, StatusSectionsForValidAndInvalidJobs) {
  mkdir("folder", 0755);
  load("sTd p in out\nfile nope folder in\nstd a;b in $(x)\r\nSTD p in out",
       "h1");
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
  ASSERT_EQ(tables->job_count, 1);  // the last job counts without a final line break
  EXPECT_EQ(job(0).host_name, "h1");  // and so does the last host name
}

TEST_F(SetUpRun, IncompleteLastGroupGetsNoSection) {
  load("std p in out\nstd p in", "h1\n");
  EXPECT_EQ(tables->job_count, 1);
  EXPECT_EQ(outcome.jobs_lost, 1);
  EXPECT_EQ(status.find("Mode", 10), std::string::npos);
}

TEST_F(SetUpRun, MoreThanMaxJobs) {
  std::string jobs;
  for (int i = 0; i < MAX_JOBS + 2; ++i)
    jobs += "std p in out\n";
  load(jobs, "");
  EXPECT_EQ(tables->job_count, MAX_JOBS);
  EXPECT_EQ(outcome.jobs_lost, 2);
  auto count = [&](const std::string& line) {
    int n = 0;
    for (size_t at = status.find(line); at != std::string::npos; at = status.find(line, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count("Job was run\r\n"), MAX_JOBS);
  EXPECT_EQ(count("Job was not run\r\n"), 2);
  EXPECT_LT(status.rfind("Job was run\r\n"), status.find("Job was not run\r\n"));
}

TEST_F(SetUpRun, MoreThanMaxHosts) {
  std::string hosts;
  for (int i = 0; i < MAX_HOSTS + 5; ++i)
    hosts += "h" + std::to_string(i) + "\n";
  load("std p in out\n", hosts);
  EXPECT_EQ(tables->host_count, MAX_HOSTS);
  EXPECT_EQ(tables->host_table[MAX_HOSTS - 1].name, "h249");
  EXPECT_EQ(outcome.result, SetupResult::OK);
}

TEST_F(SetUpRun, ReadErrorOfTheJobList) {
  put("joblist.txt", "std p in out\n");
  put("hostlist.txt", "h1\n");
  WordReader jobs, hosts;
  jobs.fd = open("joblist.txt", O_WRONLY | O_CLOEXEC);  // reading it fails
  hosts.fd = open("hostlist.txt", O_RDONLY | O_CLOEXEC);
  TextWriter* file = create_text_file("status.txt");
  EXPECT_EQ(set_up_run(*tables, jobs, hosts, file).result, SetupResult::JOB_LIST_READ_ERROR);
  close_text_file(file);
  close(jobs.fd);
  close(hosts.fd);
}

}  // namespace
