/*
 * Runs a table of words through command_for_word and checks which command each selects.
 */
#include "cli/dispatch_command.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(CommandWord, AnyCaseAndNothingElse) {
  struct test_case {
    std::string word;
    command_kind command;
  };
  // The near misses matter as much as the hits: none may start a command by accident. Eighty
  // letters are the shortest word that the length test itself turns away.
  const test_case cases[] = {
      {"RUN", command_kind::RUN},
      {"run", command_kind::RUN},
      {"rUn", command_kind::RUN},
      {"TRANSFER", command_kind::TRANSFER},
      {"Transfer", command_kind::TRANSFER},
      {"help", command_kind::HELP},
      {"?", command_kind::HELP},
      {"RUNS", command_kind::HELP},
      {"TRANSFERS", command_kind::HELP},
      {"", command_kind::HELP},
      {" RUN", command_kind::HELP},
      {"R\xc3\x9cN", command_kind::HELP},
      {std::string(80, 'r'), command_kind::HELP},
      {"run" + std::string(200, ' '), command_kind::HELP},
  };
  for (const test_case& c : cases)
    EXPECT_EQ(command_for_word(c.word.c_str()), c.command) << c.word;
}

}  // namespace
