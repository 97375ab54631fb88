#include "remote/command_lines.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(CommandLines, ComposedExactly) {
  struct test_case {
    command_line line;
    std::string expected;
  };
  const test_case cases[] = {
      // ASCII copy into /temp/ with a trailing slash.
      {transfer_line("a.txt", "node1"), "rcp -a /Taskvane/a.txt node1:/temp/"},
      // Binary test copy into /temp, no slash.
      {test_copy_line("p.exe", "node1"), "rcp -b /Taskvane/p.exe node1:/temp"},
      // No home prefix in the local redirections, no blank after < and >.
      {run_new_line("p.exe", "in.txt", "out.txt", "node1"),
       "rsh node1 c:/temp/p.exe <in.txt >out.txt"},
      {copy_input_line("in.txt", "node1"), "rcp -b /Taskvane/in.txt node1:/temp/infile"},
      {copy_output_line("out.txt", "node1"), "rcp -b /Taskvane/out.txt node1:/temp/outfile"},
      {run_classic_line("p.exe", "node1"), "rsh node1 c:/temp/p.exe"},
      {fetch_output_line("out.txt", "node1"), "rcp -b node1:/temp/outfile /Taskvane/out.txt"},
      // Case and directory parts kept as given.
      {transfer_line("Sub/File.TXT", "Node-A"), "rcp -a /Taskvane/Sub/File.TXT Node-A:/temp/"},
  };
  for (const test_case& c : cases) {
    EXPECT_EQ(c.line.text, c.expected);
    // The utility is the line's first word.
    EXPECT_EQ(c.line.text.substr(0, 4), std::string(utility_name(c.line.utility)) + " ");
  }
}

TEST(CommandLines, LongNamesGiveWholeLines) {
  std::string exe(99, 'e'), in(99, 'i'), out(99, 'o'), host(79, 'h');
  EXPECT_EQ(run_new_line(exe, in, out, host).text,
            "rsh " + host + " c:/temp/" + exe + " <" + in + " >" + out);
}

}  // namespace
