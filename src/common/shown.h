// Words from a list or the command line, made safe to show on a terminal or in
// the status file.
#pragma once

#include <string>
#include <string_view>

// The word with each of these bytes written as "\x" and two lowercase hex digits:
// a byte below 32, the byte 127, every byte of a character that shows as nothing,
// reorders or breaks the text around it (is_hidden_character: the C1 controls,
// the format characters such as U+200B or U+202E, U+2028, U+2029, the
// noncharacters such as U+FFFE) in UTF-8, and a byte 128 to 255 that is not part
// of a valid UTF-8 sequence (so also each byte of an encoded surrogate). Every
// other byte stands as it is: the text is valid UTF-8 of characters that XML 1.0
// allows too.
std::string shown(std::string_view word);
// A line of a command's standard error (without its line end) as shown() shows a
// word, but with the tab standing as it is.
std::string shown_line(std::string_view line);
