// The command word and what it selects.
#pragma once

enum class command_kind { HELP, TRANSFER, RUN };

// HELP, ?, TRANSFER and RUN in any mix of case; anything else is HELP.
command_kind command_for_word(const char* word);

// Runs the command that the arguments name and returns the process's exit status:
// 0 after the help screen, 1 or -1 after TRANSFER and RUN, 128 + N when signal N
// stopped them.
int dispatch_command(int argc, char** argv);
