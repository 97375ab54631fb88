// The command lines for the remote utilities. Values are inserted as they stand;
// callers pass only names that is_allowed_name accepts.
#pragma once

#include <string>

// Which of the two utilities a line starts: their statuses mean different things.
enum class utility_kind { RCP, RSH };

struct command_line {
  utility_kind utility;
  std::string text;  // as the command interpreter gets it
};

// "rcp" or "rsh".
const char* utility_name(utility_kind utility);

// Copies a local file into the host's /temp/, in ASCII mode (TRANSFER).
command_line transfer_line(const std::string& file, const std::string& host);
// Copies a job's program to the host; its result tells whether the host is usable.
command_line test_copy_line(const std::string& exe, const std::string& host);
// Runs the program on the host with local input and output (new mode).
command_line run_new_line(const std::string& exe, const std::string& input,
                          const std::string& output, const std::string& host);
// Classic mode, in this order: input to /temp/infile, the local output file to
// /temp/outfile, run the program, /temp/outfile back over the local output file.
command_line copy_input_line(const std::string& input, const std::string& host);
command_line copy_output_line(const std::string& output, const std::string& host);
command_line run_classic_line(const std::string& exe, const std::string& host);
command_line fetch_output_line(const std::string& output, const std::string& host);
