// A Windows program gets one command line, not an argument vector: the C runtime
// of the program started splits it again. These are the rules it splits by.
#pragma once

#include <string>
#include <vector>

// WORD as one argument of a Windows command line: unchanged when it has no blank,
// tab or double quote and is not empty, else in double quotes with the backslashes
// before a quote, and at the end, doubled.
std::string windows_quote(const std::string& word);

// The words of ARGV quoted and joined by blanks.
std::string windows_command_line(const std::vector<std::string>& argv);
