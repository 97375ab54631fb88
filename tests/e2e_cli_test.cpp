// End-to-end: which command the first word selects, and the help screen.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/world.h"

namespace {

using e2e::help_screen;
using e2e::test_world;

// Each word gets its own brackets so that blanks and empty words stay visible in a failure's
// trace: {"HELP", "RUN"} becomes [HELP][RUN], {""} becomes [], and no words at all give an empty
// text.
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args)
    text += "[" + a + "]";
  return text;
}

// Lists are present, so a word wrongly taken for RUN would leave a status file.
void prepare_lists(test_world& w) {
  w.write_file("joblist.txt", "");
  w.write_file("hostlist.txt", "");
}

// The words are near misses of RUN and TRANSFER. " RUN" and "RUN " fail if blanks are trimmed, RU
// and RUNS fail if a prefix is enough, and HELP followed by RUN shows that only the first word
// selects.
TEST(CommandWord, AnythingButACommandShowsTheHelpScreenAndEndsWithZero) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"HELP"},
      {"help"},
      {"HeLp"},
      {"?"},
      {"HELP", "RUN"},
      {"nonsense"},
      {"RUNS"},
      {"TRANSFERS"},
      {"HELPS"},
      {"RU"},
      {""},
      {" RUN"},
      {"RUN "},
      {"??"},
      {"-h"},
      {"TRANSFE", "a.txt", "node1"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(joined(args));
    // Every case gets its own world, so a status file or a recorded call can only come from this
    // case's words.
    test_world w;
    prepare_lists(w);
    w.add_host("node1");
    w.write_file("a.txt", "x");
    const e2e::process_result o = w.run(args);
    EXPECT_EQ(o.exit_status, 0);
    EXPECT_EQ(o.out, help_screen());
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(w.file_exists("status.txt"));
    EXPECT_TRUE(w.calls().empty());
  }
}

TEST(CommandWord, TransferWithoutBothNamesIsAnErrorFollowedByTheHelpScreen) {
  const std::regex error_line(R"(\*\*\* ERROR in [a-z_]+\(\) - [^\r\n]*\r\n)");
  const std::vector<std::vector<std::string>> cases = {
      {"TRANSFER"}, {"transfer", "a.txt"}, {"Transfer", "node1"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(joined(args));
    test_world w;
    w.add_host("node1");
    w.write_file("a.txt", "x");
    const e2e::process_result o = w.run(args);
    EXPECT_EQ(o.exit_status, 255);
    const std::string screen = help_screen();
    // The sizes are unsigned, so without this stop an output shorter than the help screen would
    // make the subtraction below wrap round.
    ASSERT_GT(o.out.size(), screen.size());
    const std::string first = o.out.substr(0, o.out.size() - screen.size());
    // The pattern must match the whole text before the help screen and cannot cross a line end, so
    // exactly one error line is accepted.
    EXPECT_TRUE(std::regex_match(first, error_line)) << first;
    EXPECT_EQ(o.out.substr(first.size()), screen);
    EXPECT_TRUE(w.calls().empty());
    EXPECT_FALSE(w.host_file_exists("node1", "a.txt"));
  }
}

// Without a job list RUN stops right after its start-up lines, which makes it
// recognisable without running anything.
TEST(CommandWord, RunInAnyCaseAndWithFurtherWordsIsRun) {
  const std::vector<std::vector<std::string>> cases = {
      {"RUN"}, {"run"}, {"Run"}, {"rUN"}, {"RUN", "HELP"}, {"run", "extra", "words"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(joined(args));
    test_world w;
    const e2e::process_result o = w.run(args);
    EXPECT_EQ(o.exit_status, 255);
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test; the time that follows differs from run to run.
    EXPECT_EQ(o.out.rfind("Starting master for remote runs at ", 0), 0u) << o.out;
    const std::string tail = e2e::crlf(
        "  >>> Ctrl-C to break-out <<< \n"
        "*** ERROR in run() - unable to open job list joblist.txt \n");
    ASSERT_GE(o.out.size(), tail.size());
    EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);
  }
}

}  // namespace
