// The folder the master runs in, as the commands it starts are told of it
// (TASKVANE_HOME), and how it stands to the folder that "/Taskvane/" names.
#pragma once

#include <string>

// The variable that gives each command the master's current folder.
constexpr char HOME_VARIABLE[] = "TASKVANE_HOME";

// The current folder's absolute path, as the system gives it; false when it cannot
// be told (a folder removed meanwhile, a path too long).
bool current_folder(std::string* path);

// Whether the current folder, whose path current_folder gave, is the one that the
// commands' "/Taskvane/NAME" names: on POSIX the same folder as /Taskvane, through
// any link; on Windows "\Taskvane" of the current folder's drive, in any case.
bool is_taskvane_folder(const std::string& path);

// Whether the command interpreter can run in the folder PATH: cmd.exe cannot take
// a UNC path (\\server\share\...), and would run the commands in its own folder
// instead, where their redirections would open other files. Always on POSIX.
bool interpreter_takes_folder(const std::string& path);
