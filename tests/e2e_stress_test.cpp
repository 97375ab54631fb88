// Many jobs on many simulated hosts, some of which refuse copies or cannot be
// reached: every valid job ends exactly once, none is lost, and the summary is
// right. CI also runs this binary built with ThreadSanitizer.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/world.h"

namespace {

using e2e::crlf;
using e2e::test_world;

std::string numbered(const char* prefix, int k, const char* suffix = "") {
  char text[32];
  std::snprintf(text, sizeof text, "%s%04d%s", prefix, k, suffix);
  return text;
}

std::string host_name(int k) {
  return numbered("h", k);
}
// Refusing hosts and one never set up: each is given a job at set-up (there are
// more jobs than hosts), fails it, and is never given out again.
bool refuses(int host) {
  return host % 5 == 3 && host != 18;
}
bool unreachable(int host) {
  return host == 18;
}
bool usable(int host) {
  return !refuses(host) && !unreachable(host);
}

struct job_files {
  bool classic;
  std::string exe, in, out;
};

job_files job(int k) {
  return {k % 2 == 1, numbered("p", k), numbered("in", k, ".txt"), numbered("out", k, ".txt")};
}

std::string input_text(const job_files& j) {
  return "input of " + j.in + "\n";
}
std::string fixture_of(const job_files& j) {
  return j.classic ? "upcase_classic" : "upcase";
}
std::string program_output(const job_files& j) {
  return e2e::fixture_output(fixture_of(j), input_text(j));
}

std::string section(const job_files& j) {
  return std::string(j.classic ? "Mode is classic. \n" : "Mode is new. \n") + "Executable file " +
         j.exe + " found. \nInput file " + j.in + " found. \nOutput file " + j.out +
         " found. \nJob was run\n\n";
}

std::vector<std::string> attempt_calls(const job_files& j, const std::string& h) {
  std::vector<std::string> c{"rcp -b /Taskvane/" + j.exe + " " + h + ":/temp"};
  if (!usable(std::stoi(h.substr(1))))
    return c;
  if (j.classic) {
    c.push_back("rcp -b /Taskvane/" + j.in + " " + h + ":/temp/infile");
    c.push_back("rcp -b /Taskvane/" + j.out + " " + h + ":/temp/outfile");
  }
  c.push_back("rsh " + h + " c:/temp/" + j.exe);
  if (j.classic)
    c.push_back("rcp -b " + h + ":/temp/outfile /Taskvane/" + j.out);
  return c;
}

// The job number that a logged call belongs to: every call names pNNN, inNNN.txt
// or outNNN.txt.
int job_of_call(const std::string& call) {
  static const std::regex name("(?:/|^| )(?:p|in|out)([0-9]{4})(?:\\.txt)?(?: |$)");
  std::smatch m;
  if (!std::regex_search(call, m, name))
    return -1;
  return std::stoi(m[1]);
}

// job_total jobs on host_total places, RUN given the words `run`.
void each_job_ends_exactly_once(int job_total, int host_total,
                                const std::vector<std::string>& run) {
  test_world w;
  std::vector<job_files> jobs;
  std::string joblist, hostlist, status;
  for (int k = 0; k < job_total; ++k) {
    const job_files j = job(k);
    jobs.push_back(j);
    joblist += std::string(j.classic ? "file " : "std ") + j.exe + " " + j.in + " " + j.out + "\n";
    w.install_fixture(fixture_of(j), j.exe);
    w.write_file(j.in, input_text(j));
    w.write_file(j.out, "old\n");
    status += section(j);
  }
  int bad_hosts = 0;
  for (int h = 0; h < host_total; ++h) {
    hostlist += host_name(h) + "\n";
    if (refuses(h))
      w.refuse_copies(host_name(h));
    if (usable(h))
      w.add_host(host_name(h));
    bad_hosts += usable(h) ? 0 : 1;
    status += host_name(h) + (usable(h) ? " is a valid host.\n" : " is not a valid host.\n");
  }
  status += "\nThere are " + std::to_string(job_total) + " valid jobs.\n";
  w.write_file("joblist.txt", joblist);
  w.write_file("hostlist.txt", hostlist);

  const e2e::process_result o = w.run(run);

  ASSERT_EQ(o.exit_status, 1) << o.err << o.out;
  EXPECT_EQ(w.read_file("status.txt"), crlf(status));

  // Console: the start lines, then only whole "Running" and completion lines.
  static const std::regex time_text(
      "[A-Z][a-z]{2} [A-Z][a-z]{2} [0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}");
  const std::string console = std::regex_replace(o.out, time_text, "T");
  static const std::regex running_line(
      "Running \\(p([0-9]{4}) in\\1\\.txt out\\1\\.txt\\) on (h[0-9]{4}) at T \r");
  static const std::regex completed_line("Job with outfile out([0-9]{4})\\.txt completed at T \r");
  std::vector<std::vector<std::string>> hosts_tried(job_total);  // in the order of the lines
  std::vector<int> completions(job_total, 0);
  std::set<std::string> bad_hosts_started;
  std::vector<std::string> lines;
  for (size_t start = 0; start < console.size();) {
    const size_t lf = console.find('\n', start);
    ASSERT_NE(lf, std::string::npos) << "unterminated line: " << console.substr(start);
    lines.push_back(console.substr(start, lf - start));
    start = lf + 1;
  }
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Starting master for remote runs at T... \r");
  EXPECT_EQ(lines[1], "  >>> Ctrl-C to break-out <<< \r");
  for (size_t i = 2; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::smatch m;
    if (std::regex_match(line, m, running_line)) {
      const int k = std::stoi(m[1]);
      EXPECT_EQ(completions[k], 0) << "started again after completing: " << line;
      hosts_tried[k].push_back(m[2]);
      if (!usable(std::stoi(m[2].str().substr(1)))) {
        EXPECT_TRUE(bad_hosts_started.insert(m[2]).second) << "given out again: " << line;
      }
    } else if (std::regex_match(line, m, completed_line)) {
      const int k = std::stoi(m[1]);
      ++completions[k];
      EXPECT_FALSE(hosts_tried[k].empty()) << "completed before it was started: " << line;
    } else {
      ADD_FAILURE() << "unexpected or mixed line: " << line;
    }
  }
  EXPECT_EQ(static_cast<int>(bad_hosts_started.size()), bad_hosts);

  // Each job: one completion, its last host a usable one and every earlier one not,
  // the calls of each attempt in order, and its output fetched back.
  std::vector<std::vector<std::string>> calls_by_job(job_total);
  const std::vector<std::string> calls = w.calls();
  for (const std::string& call : calls) {
    const int k = job_of_call(call);
    ASSERT_GE(k, 0) << "call of no job: " << call;
    calls_by_job[k].push_back(call);
  }
  size_t expected_calls = 0;
  for (int k = 0; k < job_total; ++k) {
    const job_files& j = jobs[k];
    EXPECT_EQ(completions[k], 1) << j.out;
    ASSERT_FALSE(hosts_tried[k].empty()) << j.out;
    std::vector<std::string> expected;
    for (size_t t = 0; t < hosts_tried[k].size(); ++t) {
      const bool last = t + 1 == hosts_tried[k].size();
      EXPECT_EQ(usable(std::stoi(hosts_tried[k][t].substr(1))), last)
          << j.out << " on " << hosts_tried[k][t];
      const std::vector<std::string> c = attempt_calls(j, hosts_tried[k][t]);
      expected.insert(expected.end(), c.begin(), c.end());
    }
    EXPECT_EQ(calls_by_job[k], expected) << j.out;
    expected_calls += expected.size();
    EXPECT_EQ(w.read_file(j.out), program_output(j)) << j.out;
  }
  EXPECT_EQ(calls.size(), expected_calls);
}

TEST(Stress, ManyJobsOnManyHostsEachEndExactlyOnce) {
  each_job_ends_exactly_once(200, 20, {"RUN"});
}

TEST(Stress, ARunBeyondTheDefaultTablesEachEndExactlyOnce) {
  E2E_POSIX_ONLY("20,000 process starts take Wine longer than the test's time");
  each_job_ends_exactly_once(5000, 500, {"RUN", "--max-jobs", "5000", "--max-hosts=500"});
}

}  // namespace
