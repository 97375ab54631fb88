// End-to-end: TRANSFER copies one file to a simulated host and reports the result.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/world.h"

namespace {

using e2e::crlf;
using e2e::test_world;

// Expected for refused names too, so the program prints this line before it judges the names.
std::string announcement(const std::string& file, const std::string& host) {
  return crlf("Transferring file " + file + " to host " + host + "... \n");
}

// args[1] and args[2] are read as the file and the host, so each case needs at least three words.
// name_on_host is the last part of the path, as sub/dir/b.bin arrives as b.bin.
struct good_case {
  std::vector<std::string> args;  // as typed after the program name
  std::string name_on_host;
};

TEST(Transfer, ACopyThatWorksIsReportedCompleteAndEndsWithOne) {
  // 95 + 4 = 99 characters for the file and 79 for the host are the longest names accepted; the
  // refused cases further down use 100 and 80.
  const std::string file99 = std::string(95, 'f') + ".txt";
  const std::string host79(79, 'h');
  const std::vector<good_case> cases = {
      {{"TRANSFER", "a.txt", "node1"}, "a.txt"},
      {{"transfer", "Data.TXT", "Node1"}, "Data.TXT"},
      {{"tRaNsFeR", "sub/dir/b.bin", "n-2.example_x"}, "b.bin"},
      {{"Transfer", "a.txt", "node1", "further", "words"}, "a.txt"},
      {{"TRANSFER", file99, host79}, file99},
  };
  for (const good_case& c : cases) {
    const std::string& file = c.args[1];
    const std::string& host = c.args[2];
    std::string trace = c.args[0];
    trace += " " + file;
    trace += " " + host;
    SCOPED_TRACE(trace);
    test_world w;
    w.add_host(host);
    // A CRLF, a bare LF and two bytes outside plain text show that the copy changes neither line
    // ends nor binary data.
    const std::string bytes = "line one\r\nline two\n\x01\xff";
    w.write_file(file, bytes);
    const e2e::process_result o = w.run(c.args);
    EXPECT_EQ(o.out, announcement(file, host) + crlf("File transfer complete \n"));
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.exit_status, 1);
    // The names go on exactly as typed: case kept, nothing added but the fixed pieces.
    std::string line = "rcp -a /Taskvane/" + file;
    line += " " + host;
    line += ":/temp/";
    // The whole log is one call, so the copy is made once, and words after the host do not reach
    // rcp.
    EXPECT_EQ(w.calls(), std::vector<std::string>{line});
    EXPECT_EQ(w.host_file(host, c.name_on_host), bytes);
  }
}

struct fail_case {
  const char* label;
  bool add_host;
  bool refuse;
  bool make_file;
};

TEST(Transfer, ACopyThatFailsShowsRcpsMessageAndTheErrorAndEndsWithMinusOne) {
  // The first host exists but refuses the copy; the second was never set up. Both must end in the
  // same error line.
  const std::vector<fail_case> cases = {
      {"refused copy", true, true, true},
      {"unreachable host", false, false, true},
  };
  const std::string error = crlf("*** ERROR in transfer() - rcp failed \n");
  for (const fail_case& c : cases) {
    SCOPED_TRACE(c.label);
    test_world w;
    if (c.add_host)
      w.add_host("node1");
    if (c.refuse)
      w.refuse_copies("node1");
    if (c.make_file)
      w.write_file("a.txt", "hello\n");
    const std::vector<std::string> args = {"TRANSFER", "a.txt", "node1"};

    // Standard output and standard error are kept apart here, which gives rcp's own message for
    // the merged comparison below.
    const e2e::process_result apart = w.run(args);
    EXPECT_EQ(apart.out, announcement("a.txt", "node1") + error);
    EXPECT_EQ(apart.exit_status, 255);
    EXPECT_NE(apart.err, "");

    // Merged, rcp's own message stands between the announcement and the error.
    const e2e::process_result merged = w.run(args, true);
    // Holds only if the announcement is written out before rcp starts. Left in a buffer, it would
    // come after rcp's message.
    EXPECT_EQ(merged.out, announcement("a.txt", "node1") + apart.err + error);
    EXPECT_EQ(merged.exit_status, 255);

    // One call from each of the two runs: a failed copy is not tried again.
    EXPECT_EQ(w.calls(), std::vector<std::string>(2, "rcp -a /Taskvane/a.txt node1:/temp/"));
    EXPECT_FALSE(w.host_file_exists("node1", "a.txt"));
  }
}

// A copy stopped by each of the stop signals: the copy ends with it, and the exit
// status is the signal's, 128 + N, whatever the stopped copy's own was.
TEST(Transfer, ACopyStoppedByASignalEndsWithTheSignalsStatus) {
  E2E_POSIX_ONLY("a signal to the master alone");
  struct stop {
    const char* name;
    int number;
  };
  // The expected statuses are 130, 143 and 129.
  for (const stop& s : {stop{"SIGINT", 2}, stop{"SIGTERM", 15}, stop{"SIGHUP", 1}}) {
    SCOPED_TRACE(s.name);
    test_world w;
    w.add_host("node1");
    w.write_file("a.txt", "hello\n");
    // Made before the start, so that the copy is held on the host and is still under way when the
    // signal comes.
    std::ofstream(w.root + "/hosts/node1/holds_copies").close();

    const e2e::started_binary run = w.start({"TRANSFER", "a.txt", "node1"}, {});
    ASSERT_TRUE(w.wait_for("held", 20));
    // Stays 0 if no process id can be read, and the check below then stops the test before that 0
    // is used as a process.
    int copy = 0;
    std::ifstream(w.root + "/held") >> copy;
    ASSERT_GT(copy, 0);
    // Sent to the program alone, so the copy ends only if the program ends it.
    e2e::send_signal(run, s.number);
    const e2e::process_result o = w.finish(run);

    EXPECT_EQ(o.exit_status, 128 + s.number) << o.out;
    EXPECT_TRUE(e2e::process_gone(copy)) << "the copy went on";
    EXPECT_FALSE(w.host_file_exists("node1", "a.txt"));
  }
}

struct refused_name {
  std::string file;
  std::string host;
  std::string refused;  // the name the error line names
};

TEST(Transfer, ANameThatIsNotAllowedRunsNothing) {
  const std::string file100 = std::string(96, 'f') + ".txt";
  const std::string host80(80, 'h');
  // The names with touch or > would create the file pwned if a shell ever read them. A leading
  // dash would pass for an option, and a colon would split the host from a path. Empty names and
  // names one character too long are refused as well.
  const std::vector<refused_name> cases = {
      {"a.txt;touch pwned", "node1", "a.txt;touch pwned"},
      {"$(touch pwned)", "node1", "$(touch pwned)"},
      {"`touch pwned`", "node1", "`touch pwned`"},
      {"a.txt", "node1;touch pwned", "node1;touch pwned"},
      {"a.txt", "node1 node2", "node1 node2"},
      {"a.txt", "-l", "-l"},
      {"-r", "node1", "-r"},
      {"a.txt", "node1:/x", "node1:/x"},
      {"a.txt>pwned", "node1", "a.txt>pwned"},
      {"", "node1", ""},
      {"a.txt", "", ""},
      {file100, "node1", file100},
      {"a.txt", host80, host80},
  };
  for (const refused_name& c : cases) {
    SCOPED_TRACE("[" + c.file + "] [" + c.host + "]");
    test_world w;
    w.add_host("node1");
    // The odd host name is set up too, so the refusal cannot come from a host that is missing.
    w.add_host(c.host);
    w.write_file("a.txt", "hello\n");
    const e2e::process_result o = w.run({"TRANSFER", c.file, c.host});
    // The error names the word at fault exactly as given; an empty name leaves two spaces in a
    // row.
    EXPECT_EQ(o.out, announcement(c.file, c.host) + crlf("*** ERROR in transfer() - name " +
                                                         c.refused + " is not allowed \n"));
    EXPECT_EQ(o.exit_status, 255);
    // Silence on standard error: neither a shell nor rcp was started that could complain.
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(w.calls().empty());
    EXPECT_FALSE(w.file_exists("pwned"));
    EXPECT_FALSE(w.host_file_exists("node1", "a.txt"));
  }
}

}  // namespace
