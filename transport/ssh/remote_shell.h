// What rcp and rsh ask the host's login shell (a POSIX shell) to run. A copy needs
// no SFTP server: the bytes travel over ssh's standard input or output, and every
// path reaches the host's shell inside single quotes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// WORD as one word for a POSIX shell, whatever bytes it holds.
std::string shell_quote(std::string_view word);

// BYTES as the one argument of printf, inside single quotes: the format that
// writes them unchanged, whatever they are. Its first byte is never "-", which
// printf would take for an option. With RAW_BYTES every byte but NUL, "'", "\\",
// "%" and a leading "-" stands for itself (text comes out about as long as it went
// in); without, the format is printable ASCII and newlines
// only, as a Windows command line carries it unchanged.
std::string printf_format(std::string_view bytes, bool raw_bytes = false);

// Receives SIZE bytes on standard input into a temporary file beside the target,
// gives it MODE and renames it over the target only when all of them arrived. The
// target is PATH, or PATH/NAME when PATH is a folder (always when it ends with
// "/"). A copy that fails leaves the old target and no temporary file. With
// CARRIED (SIZE bytes), the bytes come inside the command itself (printf, its
// format as RAW_BYTES says) and standard input is not read: sshd opens a session's
// input only once it has the command, a round trip that a small file need not wait
// for. Should the host's printf fail, the command says so on standard error and
// ends with 255, so that the adapter names the host.
std::string upload_command(const std::string& path, const std::string& name, unsigned mode,
                           long long size, const std::string* carried = nullptr,
                           bool raw_bytes = false);

// Writes one line "ls -lnq PATH", then PATH's bytes; fails unless PATH is a
// regular file.
std::string download_command(const std::string& path);

// download_command with the listing last: PATH's bytes, then a newline and the
// line, so that the output can go straight into the local file, the listing cut
// off its end (read_download_end).
std::string download_listing_last_command(const std::string& path);

// What download_command's output ends with. TAIL is its last DOWNLOAD_TAIL_ROOM bytes
// (all when it is shorter), TOTAL its whole size. False when TAIL ends in no listing.
constexpr size_t DOWNLOAD_TAIL_ROOM = 8192;
struct download_end {
  unsigned mode = 0;
  long long size = 0;      // as listed
  long long received = 0;  // the bytes before the listing's line
};
bool read_download_end(std::string_view tail, long long total, download_end* end);

// Reads the mode bits and size out of a line of "ls -ln" for a regular file.
bool parse_listing(std::string_view line, unsigned* mode, long long* size);

// WORDS joined by blanks, run by the login shell itself (eval) once it has written
// the line "MARKER PID" (pid_marker.h) on standard error: sshd makes that shell the
// leader of a session and a process group, which end_group_command can end.
std::string marked_command(const std::vector<std::string>& words);

// The first bytes of rsh's standard input, sent inside the command.
struct carried_input {
  std::string bytes;
  bool rest_follows = false;  // more comes on ssh's standard input after them
};

// As above, the words reading INPUT's bytes (then, when rest_follows, ssh's own
// standard input) from a pipe that printf fills: sshd lets a session's input flow
// only once it has the command, a round trip that input known in advance need not
// wait for. RAW_BYTES as for printf_format.
//
// Where the host's shell is bash (lastpipe), zsh or ksh, the words run in the told
// shell itself, as without carried input: "exec" replaces it and "kill $$" ends
// them. dash and busybox sh run the last command of a pipeline in a subshell: there
// "kill $$" ends the told shell, but the words go on to their end.
//
// Words that leave input unread end printf by SIGPIPE, as quietly as sshd drops
// unread input (OpenSSH starts the shell with SIGPIPE at its default). Any other
// failure of printf is said on standard error and ends the told shell's process
// group with TERM: ssh then ends with 255 and rsh names the host.
std::string marked_command(const std::vector<std::string>& words, const carried_input& input,
                           bool raw_bytes = false);

// Ends the process group GROUP (above 1): TERM, then KILL when any of it is still
// there after about a second.
std::string end_group_command(long group);
