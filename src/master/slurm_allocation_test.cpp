/*
 * Runs the allocation parsers and the two calculations over tables of inputs and expected results.
 * For the two list parsers the output starts with a marker value, so one comparison checks both
 * the result of a good text and that a refused text changed nothing. Most loops print the input
 * text with a failure, which tells the cases apart.
 */
#include "master/slurm_allocation.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using names = std::vector<std::string>;

// The accepted cases cover padding from the first number, text after a bracket and the order of
// combinations; the refused ones cover empty entries, unbalanced or nested brackets and bad
// ranges. The last range has few enough digits to be read as numbers, so it is its size that gets
// it refused.
TEST(SlurmAllocation, HostlistsExpandAsSlurmWritesThem) {
  struct hostlist_case {
    const char* list;
    bool ok;
    names nodes;
  };
  const hostlist_case cases[] = {
      {"node1", true, {"node1"}},
      {"n1,n3", true, {"n1", "n3"}},
      {"n[1-3,5]", true, {"n1", "n2", "n3", "n5"}},
      {"n[1-3,5],gpu[01-02]", true, {"n1", "n2", "n3", "n5", "gpu01", "gpu02"}},
      {"gpu[08-11]", true, {"gpu08", "gpu09", "gpu10", "gpu11"}},
      {"n[8-11]", true, {"n8", "n9", "n10", "n11"}},
      {"n[098-101]", true, {"n098", "n099", "n100", "n101"}},
      {"n[7]", true, {"n7"}},
      {"rack[1-2]-n[01-02]", true, {"rack1-n01", "rack1-n02", "rack2-n01", "rack2-n02"}},
      {"n[1-2]x", true, {"n1x", "n2x"}},
      {"[1-2]", true, {"1", "2"}},
      {"a,b[2-3],c", true, {"a", "b2", "b3", "c"}},
      {"", false, {}},
      {"n1,,n2", false, {}},
      {"n1,", false, {}},
      {"n[1-3", false, {}},
      {"n1-3]", false, {}},
      {"n[]", false, {}},
      {"n[3-1]", false, {}},
      {"n[1-]", false, {}},
      {"n[a-b]", false, {}},
      {"n[1,,2]", false, {}},
      {"n[[1-2]]", false, {}},
      {"n[0-99999999]", false, {}},  // far past any allocation
  };
  for (const hostlist_case& c : cases) {
    // A parser that appended to the old content, or cleared it before finding an error, would fail
    // against this marker.
    names nodes = {"before"};
    EXPECT_EQ(expand_hostlist(c.list, &nodes), c.ok) << c.list;
    EXPECT_EQ(nodes, c.ok ? c.nodes : names{"before"}) << c.list;
  }
}

// Zero tasks are accepted but zero repeats are not. In the last case the 1000000 repeats alone
// would just fit the limit; the total of 1000000000 tasks is what exceeds it.
TEST(SlurmAllocation, TasksPerNodeExpandsItsRepeats) {
  struct tasks_case {
    const char* text;
    bool ok;
    std::vector<int> counts;
  };
  const tasks_case cases[] = {
      {"4", true, {4}},
      {"4(x2),2", true, {4, 4, 2}},
      {"2,1(x3)", true, {2, 1, 1, 1}},
      {"16(x1)", true, {16}},
      {"1(x2),0(x2)", true, {1, 1, 0, 0}},
      {"", false, {}},
      {"4(x0)", false, {}},
      {"4(2)", false, {}},
      {"4(x2", false, {}},
      {"4(x)", false, {}},
      {"4,", false, {}},
      {"-1", false, {}},
      {"4 ", false, {}},
      {"1000(x1000000)", false, {}},
  };
  for (const tasks_case& c : cases) {
    std::vector<int> counts = {99};
    EXPECT_EQ(parse_tasks_per_node(c.text, &counts), c.ok) << c.text;
    EXPECT_EQ(counts, c.ok ? c.counts : std::vector<int>{99}) << c.text;
  }
}

// The uneven counts show nodes leaving the rounds as their tasks run out, and a node with no task
// getting no place at all.
TEST(SlurmAllocation, PlacesTakeEachNodeInTurn) {
  struct places_case {
    names nodes;
    std::vector<int> counts;
    names places;
  };
  const places_case cases[] = {
      {{"n1"}, {3}, {"n1", "n1", "n1"}},
      {{"n1", "n2", "n3", "n4"}, {2, 2, 2, 2}, {"n1", "n2", "n3", "n4", "n1", "n2", "n3", "n4"}},
      {{"n1", "n2", "n3"}, {4, 1, 2}, {"n1", "n2", "n3", "n1", "n3", "n1", "n1"}},
      {{"n1", "n2"}, {0, 2}, {"n2", "n2"}},
      {{}, {}, {}},
  };
  for (const places_case& c : cases)
    EXPECT_EQ(places_round_robin(c.nodes, c.counts), c.places);
}

TEST(SlurmAllocation, StepsCountJobsByModeAndOnePerNode) {
  EXPECT_EQ(slurm_steps(0, 0, 0), 0);
  EXPECT_EQ(slurm_steps(200, 100, 4), 200 * 2 + 100 * 5 + 4);
  // One classic job makes 5 steps and its node's clean-up 1.
  EXPECT_EQ(slurm_steps(0, 1, 1), 6);
}

// The value is found between other settings, without a final newline, and with trailing spaces and
// a carriage return. A longer name, an indented line and a value with words after it are refused.
TEST(SlurmAllocation, MaxStepCountIsReadFromTheConfig) {
  struct config_case {
    const char* text;
    bool ok;
    long long count;
  };
  const config_case cases[] = {
      {"MaxJobCount             = 10000\nMaxStepCount            = 40000\nMaxTasksPerNode = 512\n",
       true, 40000},
      {"MaxStepCount=50", true, 50},
      {"MaxStepCount = 7 \r\n", true, 7},
      {"MaxStepCountX = 7\n", false, 0},
      {"  MaxStepCount = 7\n", false, 0},
      {"MaxStepCount = (null)\n", false, 0},
      {"MaxStepCount = 7 steps\n", false, 0},
      {"MaxStepCount =\n", false, 0},
      {"", false, 0},
  };
  for (const config_case& c : cases) {
    // Refused texts expect this same 0, so they also show that the count is left alone.
    long long count = 0;
    EXPECT_EQ(parse_max_step_count(c.text, &count), c.ok) << c.text;
    EXPECT_EQ(count, c.count) << c.text;
  }
}

}  // namespace
