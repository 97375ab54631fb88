// Names that go into command lines must not be able to change what the command
// does (no shell syntax, no blanks, no option-like leading "-"), and the files
// they name are files of the run's folder.
#pragma once

#include <cstddef>
#include <string_view>

constexpr size_t MAX_FILE_NAME = 99;
constexpr size_t MAX_HOST_NAME = 79;

// 1 to max_length bytes, each a letter, a digit, one of . _ - + @ / or a byte
// 128 to 255, and not beginning with "-".
bool is_allowed_name(std::string_view name, size_t max_length);

// A program: an allowed name with no "/" at all, since it is copied to the host's
// /temp under its own name.
bool is_allowed_program_name(std::string_view name);
// An input, output or TRANSFER file: an allowed name that may lead into a
// subfolder ("data/a.in") but stays inside the run's folder: it does not begin
// with "/", and no part between slashes is empty, "." or "..".
bool is_allowed_file_path(std::string_view name);
// A host: an allowed name with no "/".
bool is_allowed_host_name(std::string_view name);
