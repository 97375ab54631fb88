// Names that go into command lines must not be able to change what the command
// does: no shell syntax, no blanks, no option-like leading "-".
#pragma once

#include <cstddef>
#include <string_view>

constexpr size_t MAX_FILE_NAME = 99;
constexpr size_t MAX_HOST_NAME = 79;

// 1 to max_length bytes, each a letter, a digit, one of . _ - + @ / or a byte
// 128 to 255, and not beginning with "-".
bool is_allowed_name(std::string_view name, size_t max_length);
