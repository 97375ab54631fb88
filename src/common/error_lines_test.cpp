#include "common/error_lines.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(ErrorLines, WholeLinesGoOutAndAPartOneIsHeld) {
  held_line held;
  std::string lines;
  split_lines(&held, "one\ntwo\nthr", 10, &lines);
  EXPECT_EQ(lines, "one\ntwo\n");
  EXPECT_EQ(held_until(held), 10 + HOLD_SECONDS);
  // Its end comes in pieces; the line goes out whole, and its time is its first byte's.
  split_lines(&held, "e", 10.2, &lines);
  EXPECT_EQ(lines, "one\ntwo\n");
  EXPECT_EQ(held_until(held), 10 + HOLD_SECONDS);
  split_lines(&held, "e\nfo", 10.3, &lines);
  EXPECT_EQ(lines, "one\ntwo\nthree\n");
  EXPECT_EQ(held_until(held), 10.3 + HOLD_SECONDS);
}

TEST(ErrorLines, APartLineGoesOutAfterItsWaitOrAtTheEnd) {
  struct test_case {
    double now;
    bool at_end;
    bool taken;
  };
  const test_case cases[] = {
      {10.49, false, false},
      {10.5, false, true},
      {11, false, true},
      {10.01, true, true},
  };
  for (const test_case& c : cases) {
    held_line held;
    std::string lines;
    split_lines(&held, "oops: a message from the progr", 10, &lines);
    EXPECT_EQ(take_held(&held, c.now, c.at_end, &lines), c.taken) << c.now;
    EXPECT_EQ(lines, c.taken ? "oops: a message from the progr\n" : "") << c.now;
    EXPECT_EQ(held_until(held), c.taken ? -1 : 10 + HOLD_SECONDS);
  }
  held_line none;
  std::string lines;
  EXPECT_FALSE(take_held(&none, 99, true, &lines));
  EXPECT_EQ(lines, "");
}

TEST(ErrorLines, APartLineThatWaitedKeepsACharacterNotYetWhole) {
  held_line held;
  std::string lines;
  split_lines(&held, "price: \xe2\x82", 10, &lines);
  EXPECT_TRUE(take_held(&held, 10.5, false, &lines));
  EXPECT_EQ(lines, "price: \n");
  // The rest of it waits from now, and goes with its last byte.
  EXPECT_EQ(held_until(held), 10.5 + HOLD_SECONDS);
  split_lines(&held, "\xac\n", 10.6, &lines);
  EXPECT_EQ(lines, "price: \n\xe2\x82\xac\n");
  // A character cut short that is all there is goes, once it waited.
  lines.clear();
  split_lines(&held, "\xe2\x82", 11, &lines);
  EXPECT_TRUE(take_held(&held, 11.5, false, &lines));
  EXPECT_EQ(lines, "\xe2\x82\n");
}

TEST(ErrorLines, AnEndlessLineGoesOutInPiecesOfTheLongestHeld) {
  held_line held;
  std::string lines;
  const std::string endless(LONGEST_HELD * 2 + 10, 'x');
  split_lines(&held, endless, 1, &lines);
  const std::string piece(LONGEST_HELD, 'x');
  EXPECT_EQ(lines, piece + "\n" + piece + "\n");
  split_lines(&held, "\n", 1, &lines);
  EXPECT_EQ(lines, piece + "\n" + piece + "\n" + std::string(10, 'x') + "\n");
  // A line of 10,000 bytes is one line.
  lines.clear();
  split_lines(&held, std::string(10000, 'y') + "\n", 2, &lines);
  EXPECT_EQ(lines, std::string(10000, 'y') + "\n");
}

TEST(ErrorLines, AStopTheMasterGaveSaysWhyOrGoes) {
  const std::string lines =
      "before\nrsh: node1: stopped by signal 15\nrcp: node1: stopped by signal 2\n"
      "rsh: node1: stopped by signal 15 and more\nxrsh: node1: stopped by signal 15\n"
      "rsh: node1: stopped by signal \n";
  const std::string others =
      "rsh: node1: stopped by signal 15 and more\nxrsh: node1: stopped by signal 15\n"
      "rsh: node1: stopped by signal \n";
  EXPECT_EQ(shown_error_lines(lines, command_stop::NONE, nullptr), lines);
  EXPECT_EQ(shown_error_lines(lines, command_stop::TIME_LIMIT, nullptr),
            "before\nrsh: node1: stopped: time limit\nrcp: node1: stopped: time limit\n" + others);
  EXPECT_EQ(shown_error_lines(lines, command_stop::ENDED, nullptr), "before\n" + others);
  // A host name with ": " in it keeps the whole of it.
  EXPECT_EQ(
      shown_error_lines("rsh: a: b: stopped by signal 9\n", command_stop::TIME_LIMIT, nullptr),
      "rsh: a: b: stopped: time limit\n");
}

}  // namespace

namespace {

// Each line gets its job and host; an adapter's line about that host, which
// names it, the job alone.
TEST(ErrorLines, ALineSaysItsJobAndHost) {
  struct test_case {
    const char* lines;
    error_label label;
    const char* labelled;
  };
  const test_case cases[] = {
      {"cannot parse input\n", {"bad.out", "node3"}, "[node3 bad.out] cannot parse input\n"},
      {"one\ntwo\n", {"a.out", "h"}, "[h a.out] one\n[h a.out] two\n"},
      {"rsh: node3: connection lost\nrcp: node3: permission denied\n",
       {"bad.out", "node3"},
       "[bad.out] rsh: node3: connection lost\n[bad.out] rcp: node3: permission denied\n"},
      // Another host's name, a host whose name starts this one's, no adapter's.
      {"rsh: node4: lost\n", {"bad.out", "node3"}, "[node3 bad.out] rsh: node4: lost\n"},
      {"rsh: node33: lost\n", {"bad.out", "node3"}, "[node3 bad.out] rsh: node33: lost\n"},
      {"ssh: node3: lost\n", {"bad.out", "node3"}, "[node3 bad.out] ssh: node3: lost\n"},
      // The names as shown() gives them, which the label is made of.
      {"x\n", {"a\\x1bb.out", "h\\x07"}, "[h\\x07 a\\x1bb.out] x\n"},
      {"one\n", {"", ""}, "one\n"},
  };
  for (const test_case& c : cases)
    EXPECT_EQ(labelled_error_lines(c.lines, c.label), c.labelled) << c.lines;
}

// A piece that continues a line whose start went out begins with the ellipsis:
// after a wait, past the longest held, and the line's end after both.
TEST(ErrorLines, APieceThatContinuesALineSaysSo) {
  const std::string ellipsis = "\xe2\x80\xa6";
  held_line held;
  held.mark_continued = true;
  std::string lines;
  split_lines(&held, "progress: 10%", 1, &lines);
  EXPECT_TRUE(take_held(&held, 1.5, false, &lines));
  split_lines(&held, " 20%", 1.6, &lines);
  EXPECT_TRUE(take_held(&held, 2.1, false, &lines));
  split_lines(&held, " done\nnext\n", 2.2, &lines);
  EXPECT_EQ(lines, "progress: 10%\n" + ellipsis + " 20%\n" + ellipsis + " done\nnext\n");
  lines.clear();
  split_lines(&held, std::string(LONGEST_HELD + 5, 'x') + "\n", 3, &lines);
  EXPECT_EQ(lines, std::string(LONGEST_HELD, 'x') + "\n" + ellipsis + "xxxxx\n");
  // The end of the pipe ends the line: what follows starts a new one.
  lines.clear();
  split_lines(&held, "cut", 4, &lines);
  EXPECT_TRUE(take_held(&held, 4, true, &lines));
  split_lines(&held, "new\n", 5, &lines);
  EXPECT_EQ(lines, "cut\nnew\n");
  // Labelled, the ellipsis stands after the label.
  EXPECT_EQ(labelled_error_lines(ellipsis + " 20%\n", {"a.out", "h"}),
            "[h a.out] " + ellipsis + " 20%\n");
}

TEST(ErrorLines, TheTailKeepsTheLastLinesWithinItsBounds) {
  std::string twenty_five;
  for (int i = 1; i <= 25; ++i)
    twenty_five += "line " + std::to_string(i) + "\n";
  std::string last_twenty;
  for (int i = 6; i <= 25; ++i)
    last_twenty += "line " + std::to_string(i) + "\n";
  const std::string wide(1000, 'w');  // 1,001 bytes with its line end
  const std::string ellipsis = "\xe2\x80\xa6";
  // A line longer than the tail: its start, cut before a character it splits.
  const std::string long_start = std::string(TAIL_BYTES - 5, 'L') + "\xc3\xa9";
  struct test_case {
    const char* what;
    std::vector<std::string> adds;
    std::string kept;
    size_t lines;
  };
  const test_case cases[] = {
      {"few", {"a\nb\n"}, "a\nb\n", 2},
      {"more than 20 lines", {twenty_five}, last_twenty, 20},
      {"20 lines over several adds",
       {twenty_five.substr(0, 63), twenty_five.substr(63)},
       last_twenty,
       20},
      {"more than 4 KiB",
       {"old\n" + wide + "\n" + wide + "\n" + wide + "\n" + wide + "\n" + wide + "\n"},
       wide + "\n" + wide + "\n" + wide + "\n" + wide + "\n",
       4},
      {"a long line",
       {"before\n" + long_start + "tail\n"},
       std::string(TAIL_BYTES - 5, 'L') + ellipsis + "\n",
       1},
      {"a long line, then short ones", {long_start + "tail\n", "after\n"}, "after\n", 1},
  };
  for (const test_case& c : cases) {
    error_tail tail;
    for (const std::string& add : c.adds)
      add_to_tail(&tail, add);
    EXPECT_EQ(tail.text, c.kept) << c.what;
    EXPECT_EQ(tail.lines, c.lines) << c.what;
    EXPECT_LE(tail.text.size(), TAIL_BYTES) << c.what;
  }
}

}  // namespace
