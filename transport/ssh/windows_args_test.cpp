/*
 * Checks the quoting of single words, then of a whole command line.
 */
#include "ssh/windows_args.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(WindowsQuote, QuotesOnlyWhatTheRuntimeWouldSplitOrDrop) {
  struct test_case {
    std::string word, quoted;
  };
  // The literals double each backslash once more: in a\"b the one backslash becomes three before
  // the quote, while the pair in x\\y z stays a pair because no quote follows it.
  const test_case cases[] = {
      {"node1", "node1"},
      {"c:\\temp\\p", "c:\\temp\\p"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"dir with blank\\", "\"dir with blank\\\\\""},
      {"x\\\\y z", "\"x\\\\y z\""},
  };
  for (const test_case& c : cases)
    EXPECT_EQ(windows_quote(c.word), c.quoted) << c.word;
}

TEST(WindowsCommandLine, JoinsQuotedWordsWithBlanks) {
  EXPECT_EQ(windows_command_line({"ssh", "-o", "BatchMode=yes", "--", "node1", "cat > 'a b'"}),
            "ssh -o BatchMode=yes -- node1 \"cat > 'a b'\"");
}

}  // namespace
