// What rcp and rsh ask the host's login shell (a POSIX shell) to run. A copy needs
// no SFTP server: the bytes travel over ssh's standard input or output, and every
// path reaches the host's shell inside single quotes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// WORD as one word for a POSIX shell, whatever bytes it holds.
std::string shell_quote(std::string_view word);

// Receives SIZE bytes on standard input into a temporary file beside the target,
// gives it MODE and renames it over the target only when all of them arrived. The
// target is PATH, or PATH/NAME when PATH is a folder (always when it ends with
// "/"). A copy that fails leaves the old target and no temporary file.
std::string upload_command(const std::string& path, const std::string& name, unsigned mode,
                           long long size);

// Writes one line "ls -lnq PATH", then PATH's bytes; fails unless PATH is a
// regular file.
std::string download_command(const std::string& path);

// Reads the mode bits and size out of a line of "ls -ln" for a regular file.
bool parse_listing(std::string_view line, unsigned* mode, long long* size);

// WORDS joined by blanks, run by the login shell itself (eval) once it has written
// the line "MARKER PID" (pid_marker.h) on standard error: sshd makes that shell the
// leader of a session and a process group, which end_group_command can end.
std::string marked_command(const std::vector<std::string>& words);

// Ends the process group GROUP (above 1): TERM, then KILL when any of it is still
// there after about a second.
std::string end_group_command(long group);
