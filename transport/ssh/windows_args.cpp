/*
 * Builds a Windows command line word by word, quoting a word only where needed so that splitting
 * the line gives the same words back.
 */
#include "ssh/windows_args.h"

std::string windows_quote(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos)
    return word;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : word) {
    // Held back until the next character is known: one backslash before a quote becomes three,
    // before a letter it stays one.
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there each stands for two.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');
  quoted += '"';
  return quoted;
}

std::string windows_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& word : argv) {
    if (!line.empty())
      line += ' ';
    line += windows_quote(word);
  }
  return line;
}
