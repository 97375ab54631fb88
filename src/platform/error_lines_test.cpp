/*
 * Checks how standard error is cut into lines, how long an unfinished line is held, and how lines
 * about a stop are shown. Times are passed in as plain numbers, so no test has to sleep. The
 * output string is appended to, not replaced, so the expected text grows from call to call unless
 * a test clears it.
 */
#include "platform/error_lines.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(ErrorLines, WholeLinesGoOutAndAPartOneIsHeld) {
  held_line held;
  std::string lines;
  split_lines(&held, "one\ntwo\nthr", 10, &lines);
  EXPECT_EQ(lines, "one\ntwo\n");
  // "thr" has no line break yet, so it stays held, and its wait counts from 10.
  EXPECT_EQ(held_until(held), 10 + HOLD_SECONDS);
  // Its end comes in pieces; the line goes out whole, and its time is its first byte's.
  split_lines(&held, "e", 10.2, &lines);
  EXPECT_EQ(lines, "one\ntwo\n");
  EXPECT_EQ(held_until(held), 10 + HOLD_SECONDS);
  // This call ends "three" and starts "fo", so the wait starts anew at 10.3.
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
  // The part is held from 10: at 10.49 it is too early, at 10.5 the wait is just over, and at the
  // end of input it goes at 10.01 without waiting.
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
    // Once taken, nothing is held, which held_until reports as -1.
    EXPECT_EQ(held_until(held), c.taken ? -1 : 10 + HOLD_SECONDS);
  }
  // With nothing held, even the end of input yields no line, so no stray empty line appears.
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
  // Two full pieces go out at once, each with a line break added; the 10 bytes left are fewer than
  // the room and stay held.
  const std::string endless(LONGEST_HELD * 2 + 10, 'x');
  split_lines(&held, endless, 1, &lines);
  const std::string piece(LONGEST_HELD, 'x');
  EXPECT_EQ(lines, piece + "\n" + piece + "\n");
  // The line break alone completes the 10 held bytes.
  split_lines(&held, "\n", 1, &lines);
  EXPECT_EQ(lines, piece + "\n" + piece + "\n" + std::string(10, 'x') + "\n");
  // A line of 10,000 bytes is one line.
  lines.clear();
  // Holds only while LONGEST_HELD is above 10,000, since the line and its line break must fit
  // together.
  split_lines(&held, std::string(10000, 'y') + "\n", 2, &lines);
  EXPECT_EQ(lines, std::string(10000, 'y') + "\n");
}

TEST(ErrorLines, AStopTheMasterGaveSaysWhyOrGoes) {
  // The first line is ordinary output and the next two are genuine stop lines, one for each tool.
  const std::string lines =
      "before\nrsh: node1: stopped by signal 15\nrcp: node1: stopped by signal 2\n"
      "rsh: node1: stopped by signal 15 and more\nxrsh: node1: stopped by signal 15\n"
      "rsh: node1: stopped by signal \n";
  // These only resemble stop lines: text follows the number, the tag is not at the start, or the
  // number is missing. They have to come through unchanged whatever the stop was.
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
