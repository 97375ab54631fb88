// Words from a list or the command line, made safe to show on a terminal or in
// the status file.
#pragma once

#include <string>
#include <string_view>

// The word with each of these bytes written as "\x" and two lowercase hex digits:
// a byte below 32, the byte 127, every byte of a character that shows as nothing or
// reorders the text around it (the C1 controls U+0080 to U+009F, U+FEFF, U+200B to
// U+200F, U+202A to U+202E and U+2066 to U+2069) in UTF-8, and a byte 128 to 255
// that is not part of a valid UTF-8 sequence. Every other byte stands as it is.
std::string shown(std::string_view word);
