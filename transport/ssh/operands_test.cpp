/*
 * Table-driven checks of the operand parsers and of base_name, with no ssh and no files. A table
 * row holds an input and the outcome expected of it, and the loops add something of the input to
 * the failure message to help find the row. After their tables, the two argument parsers run once
 * more on an accepted command line, to check the fields they fill in.
 */
#include "ssh/operands.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Location, RemoteWhenTheColonComesFirst) {
  struct test_case {
    std::string operand;
    bool remote;
    std::string host, path;
  };
  // "node1:data/a.in" has its colon at 5 and its slash at 10, so it is remote; "dir/odd:name" has
  // them the other way round and stays local. "node1:" must give ".", not an empty path.
  const test_case cases[] = {
      {"node1:/temp", true, "node1", "/temp"},
      {"node1:/temp/", true, "node1", "/temp/"},
      {"root@node1:/temp/outfile", true, "root@node1", "/temp/outfile"},
      {"node1:data/a.in", true, "node1", "data/a.in"},
      {"node1:", true, "node1", "."},
      {"/Taskvane/data/a.in", false, "", "/Taskvane/data/a.in"},
      {"/Taskvane/odd:name", false, "", "/Taskvane/odd:name"},
      {"dir/odd:name", false, "", "dir/odd:name"},
      {"out.txt", false, "", "out.txt"},
  };
  for (const test_case& c : cases) {
    location where = parse_location(c.operand);
    EXPECT_EQ(where.remote, c.remote) << c.operand;
    EXPECT_EQ(where.host, c.host) << c.operand;
    EXPECT_EQ(where.path, c.path) << c.operand;
  }
}

TEST(RcpArgs, OptionFirstAndNoOperandLikeAnOption) {
  struct test_case {
    std::vector<std::string> args;
    bool accepted;
  };
  // "user@:/temp" is refused because nothing follows the "@", ":/temp" because its host is empty.
  const test_case cases[] = {
      {{"-a", "/Taskvane/a.txt", "node1:/temp/"}, true},
      {{"-b", "node1:/temp/outfile", "/Taskvane/out.txt"}, true},
      {{"-b", "a", "b"}, true},
      {{"-b", "a"}, false},
      {{"-b", "a", "b", "c"}, false},
      {{"-r", "a", "node1:/temp"}, false},
      {{"a", "node1:/temp", "x"}, false},
      {{"-b", "-oProxyCommand=x", "node1:/temp"}, false},
      {{"-b", "a", "-node1:/temp"}, false},
      {{"-b", "a", "user@-oProxyCommand=x:/temp"}, false},
      {{"-b", "a", "user@:/temp"}, false},
      {{"-b", "a", ":/temp"}, false},
      {{"-b", "", "node1:/temp"}, false},
      {{"-b", "a", ""}, false},
  };
  for (const test_case& c : cases) {
    rcp_args args;
    // The message reads the first word, so a row in this table needs at least one.
    EXPECT_EQ(parse_rcp_args(c.args, &args), c.accepted) << c.args[0] << " " << c.args.size();
  }
  rcp_args args;
  // ASSERT ends the test when parsing fails, so the checks below never look at fields that were
  // not filled.
  ASSERT_TRUE(parse_rcp_args({"-a", "/Taskvane/a.txt", "node1:/temp/"}, &args));
  EXPECT_FALSE(args.source.remote);
  EXPECT_EQ(args.destination.host, "node1");
  EXPECT_EQ(args.destination.path, "/temp/");
}

TEST(RshArgs, HostThenCommandWords) {
  struct test_case {
    std::vector<std::string> args;
    bool accepted;
  };
  const test_case cases[] = {
      {{"node1", "c:/temp/p.exe"}, true},
      {{"user@node1", "exit", "7"}, true},
      {{"node1", "-x"}, true},  // after the host, words are the remote command's
      {{"node1"}, false},
      {{}, false},
      {{"-oProxyCommand=x", "node1", "true"}, false},
      {{"user@-x", "true"}, false},
      {{"", "true"}, false},
  };
  for (const test_case& c : cases) {
    rsh_args args;
    // One row has no words at all, so the message gives only their count.
    EXPECT_EQ(parse_rsh_args(c.args, &args), c.accepted) << c.args.size();
  }
  rsh_args args;
  ASSERT_TRUE(parse_rsh_args({"node1", "exit", "7"}, &args));
  EXPECT_EQ(args.host, "node1");
  EXPECT_EQ(args.command, (std::vector<std::string>{"exit", "7"}));
}

TEST(BaseName, LastPart) {
  EXPECT_EQ(base_name("/Taskvane/data/a.in"), "a.in");
  EXPECT_EQ(base_name("a.in"), "a.in");
  EXPECT_EQ(base_name("/temp/"), "");
}

}  // namespace
