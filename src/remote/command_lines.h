// The command lines for the remote utilities. Values are inserted as they stand;
// callers pass only names that is_allowed_name accepts.
#pragma once

#include <string>

// Copies a local file into the host's /temp/, in ASCII mode (TRANSFER).
std::string transfer_line(const std::string& file, const std::string& host);
// Copies a job's program to the host; its result tells whether the host is usable.
std::string test_copy_line(const std::string& exe, const std::string& host);
// Runs the program on the host with local input and output (new mode).
std::string run_new_line(const std::string& exe, const std::string& input,
                         const std::string& output, const std::string& host);
// Classic mode, in this order: input to /temp/infile, the local output file to
// /temp/outfile, run the program, /temp/outfile back over the local output file.
std::string copy_input_line(const std::string& input, const std::string& host);
std::string copy_output_line(const std::string& output, const std::string& host);
std::string run_classic_line(const std::string& exe, const std::string& host);
std::string fetch_output_line(const std::string& output, const std::string& host);
