/*
 * Checks parse_pid_marker on single lines and the filter on whole texts. The helper plays ssh's
 * standard error arriving in pieces, calls end_stderr after the last one and returns what was
 * passed on; the tests compare that with the input less its marker line.
 */
#include "ssh/pid_marker.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(PidMarker, ParsesOnlyTheMarkerAndAPidAboveOne) {
  long pid = 0;
  EXPECT_TRUE(parse_pid_marker("@taskvane-rsh-pid 4711", &pid));
  EXPECT_EQ(pid, 4711);
  EXPECT_TRUE(parse_pid_marker("@taskvane-rsh-pid 2147483647", &pid));
  EXPECT_EQ(pid, 2147483647L);
  for (const char* line :
       {"@taskvane-rsh-pid ", "@taskvane-rsh-pid 1", "@taskvane-rsh-pid 0", "@taskvane-rsh-pid 012",
        "@taskvane-rsh-pid -5", "@taskvane-rsh-pid 12 ", "@taskvane-rsh-pid 12\r",
        "@taskvane-rsh-pid 2147483648", "@taskvane-rsh-pid 99999999999", " @taskvane-rsh-pid 12",
        "taskvane-rsh-pid 12", "@taskvane-rsh-pid12", "@taskvane-rsh-pid 1x2"}) {
    pid = 0;
    EXPECT_FALSE(parse_pid_marker(line, &pid)) << line;
    // A refused line must leave the pid alone: take_stderr hands in the filter's own pid, and a
    // value other than 0 there would end the search.
    EXPECT_EQ(pid, 0) << line;
  }
}

// Feeds TEXT in pieces of SIZE bytes; what HELD got, and the pid.
std::string filtered(const std::string& text, size_t size, long* pid) {
  marker_filter filter;
  held_stderr held;
  for (size_t i = 0; i < text.size(); i += size)
    take_stderr(&filter, text.data() + i, std::min(size, text.size() - i), &held);
  end_stderr(&filter, &held);
  *pid = filter.pid;
  return held.text;
}

TEST(PidMarker, TakesOutTheFirstMarkerLineAndPassesTheRest) {
  const std::string before = "Banner of the host\n" + std::string(200, 'x') +
                             "@taskvane-rsh-pid 99\n"  // inside a long line: not a marker
                             "@taskvane-rsh-pid 1\n";  // no pid of a group
  const std::string after = "oops\n@taskvane-rsh-pid 77\nno line end";
  const std::string text = before + "@taskvane-rsh-pid 4242\n" + after;
  // Sizes 1 and 3 split the marker itself between calls, and size 1 also drives the long line past
  // the limit before its newline comes. 4096 gives the whole text in one call.
  for (size_t size : {size_t{1}, size_t{3}, size_t{64}, size_t{4096}}) {
    long pid = 0;
    EXPECT_EQ(filtered(text, size, &pid), before + after) << size;
    EXPECT_EQ(pid, 4242) << size;
  }
}

TEST(PidMarker, PassesEverythingWhenNoMarkerCame) {
  // The last text is a marker without its newline, so it stays ordinary text and the pid stays 0.
  for (const std::string& text : {std::string(), std::string("ssh: connect: refused\n"),
                                  std::string("@taskvane-rsh-pid 12")}) {
    long pid = 0;
    EXPECT_EQ(filtered(text, 2, &pid), text);
    EXPECT_EQ(pid, 0);
  }
}

}  // namespace
