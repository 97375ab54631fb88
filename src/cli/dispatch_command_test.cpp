#include "cli/dispatch_command.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(CommandWord, AnyCaseAndNothingElse) {
  struct Case {
    std::string word;
    Command command;
  };
  const Case cases[] = {
      {"RUN", Command::RUN},
      {"run", Command::RUN},
      {"rUn", Command::RUN},
      {"TRANSFER", Command::TRANSFER},
      {"Transfer", Command::TRANSFER},
      {"help", Command::HELP},
      {"?", Command::HELP},
      {"RUNS", Command::HELP},
      {"TRANSFERS", Command::HELP},
      {"", Command::HELP},
      {" RUN", Command::HELP},
      {"R\xc3\x9cN", Command::HELP},
      {std::string(80, 'r'), Command::HELP},
      {"run" + std::string(200, ' '), Command::HELP},
  };
  for (const Case& c : cases)
    EXPECT_EQ(command_for_word(c.word.c_str()), c.command) << c.word;
}

}  // namespace
