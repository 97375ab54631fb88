#include "ssh/remote_shell.h"

#include <cstdio>
#include <cstring>

#include "ssh/pid_marker.h"

std::string shell_quote(std::string_view word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

std::string printf_format(std::string_view bytes, bool raw_bytes) {
  // Inside single quotes every byte but "'" is the shell's literal; printf then
  // gives "\\" and "%" a meaning, and an argument that begins with "-" may be an
  // option. The octal escapes take three digits unless no digit follows, so that
  // a digit after an escape stays a digit.
  std::string format = "'";
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    const bool digit_follows = i + 1 < bytes.size() && bytes[i + 1] >= '0' && bytes[i + 1] <= '7';
    if (c == '\\') {
      format += "\\\\";
    } else if (c == '%') {
      format += "%%";
    } else if (c == 0 && !digit_follows) {
      format += "\\0";
    } else if (c == '\n') {
      format += raw_bytes ? "\n" : "\\n";
    } else if (c != 0 && c != '\'' && !(c == '-' && i == 0) &&
               (raw_bytes || (c >= ' ' && c <= '~'))) {
      format += static_cast<char>(c);
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      format += escape;
    }
  }
  return format + "'";
}

std::string upload_command(const std::string& path, const std::string& name, unsigned mode,
                           long long size, const std::string* carried, bool raw_bytes) {
  mode &= 0777u;
  char size_text[24], mode_text[8], umask_text[8];
  std::snprintf(size_text, sizeof size_text, "%lld", size);
  std::snprintf(mode_text, sizeof mode_text, "%o", mode);
  // Every program on the host costs a few milliseconds: a mode that the umask
  // can give at creation (no execute bit, writable by its owner) needs no chmod.
  bool umask_gives_mode = (mode & 0111u) == 0 && (mode & 0200u) != 0;
  std::snprintf(umask_text, sizeof umask_text, "%03o", umask_gives_mode ? ~mode & 0777u : 077u);
  // Otherwise chmod runs while cat receives the bytes, when the mode leaves the
  // owner the right to write them; after cat, when it does not.
  std::string chmod = "chmod " + std::string(mode_text) + " \"$p\"";
  bool chmod_beside_cat = !umask_gives_mode && (mode & 0200u) != 0;
  bool chmod_after_cat = !umask_gives_mode && !chmod_beside_cat;
  std::string target;
  if (!path.empty() && path.back() == '/')
    target = "t=" + shell_quote(path + name) + "\n";
  else
    target = "t=" + shell_quote(path) + "\n[ -d \"$t\" ] && t=${t%/}/" + shell_quote(name) + "\n";
  // noclobber: the temporary name is made here or the copy stops. The EXIT trap
  // removes it whatever ends the shell; after the rename nothing is left to remove,
  // so the trap goes and no rm runs.
  // cat cannot tell a dropped connection from the end of the bytes: the size can.
  return target +
         "[ -d \"$t\" ] && { echo \"rcp: $t: is a folder\" >&2; exit 1; }\n"
         "case $t in */*) d=${t%/*}/ ;; *) d= ;; esac\n"
         "p=$d.${t##*/}.rcp$$\n"
         "umask " +
         umask_text +
         " && set -C && : >\"$p\" || exit 1\n"
         "trap 'rm -f -- \"$p\"' EXIT\n"
         "trap 'exit 1' HUP INT TERM PIPE\n" +
         (chmod_beside_cat ? chmod + " & c=$!\n" : "") +
         // Bytes inside the command arrive whole or not at all: printf's status is
         // the check. Its failure is the host's (its printf takes no such format, or
         // it has no room): 255, for which rcp names the host.
         (carried && carried->empty() ? ""
          : carried                   ? "printf " + printf_format(*carried, raw_bytes) +
                          " >>\"$p\" || { s=$?; echo \"the host's printf could not write $t"
                          " (status $s)\" >&2; exit 255; }\n"
                    : "cat >>\"$p\" && n=$(wc -c <\"$p\") || exit 1\n") +
         (chmod_beside_cat ? "wait $c || exit 1\n" : "") +
         (carried ? ""
                  : "[ $n -eq " + std::string(size_text) +
                        " ] || { echo \"rcp: $t: the copy is incomplete\" >&2; exit 1; }\n") +
         (chmod_after_cat ? chmod + " && " : "") + "mv -f -- \"$p\" \"$t\" && trap - EXIT\n";
}

namespace {

// f is PATH, a regular file, or the command ends.
std::string regular_file_check(const std::string& path) {
  return "f=" + shell_quote(path) +
         "\n[ -f \"$f\" ] || { echo \"rcp: $f: not a regular file\" >&2; exit 1; }\n";
}

}  // namespace

std::string download_command(const std::string& path) {
  return regular_file_check(path) + "ls -lnq -- \"$f\" && exec cat -- \"$f\"\n";
}

std::string download_listing_last_command(const std::string& path) {
  return regular_file_check(path) + "cat -- \"$f\" && echo && exec ls -lnq -- \"$f\"\n";
}

bool read_download_end(std::string_view tail, long long total, download_end* end) {
  // "BYTES\nLISTING\n": -q leaves no newline in the listing's name.
  if (tail.size() < 2 || tail.back() != '\n')
    return false;
  const size_t newline = tail.rfind('\n', tail.size() - 2);
  if (newline == std::string_view::npos)
    return false;
  const std::string_view line = tail.substr(newline + 1, tail.size() - 2 - newline);
  if (!parse_listing(line, &end->mode, &end->size))
    return false;
  end->received = total - static_cast<long long>(tail.size() - newline);
  return true;
}

bool parse_listing(std::string_view line, unsigned* mode, long long* size) {
  // "-rwxr-x--x 1 0 0 1234 Dec 22 17:55 /temp/outfile": type and 9 mode letters
  // (an ACL mark may follow), links, owner, group, size.
  if (line.size() < 10 || line[0] != '-')
    return false;
  unsigned bits = 0;
  for (int i = 0; i < 9; ++i) {
    char c = line[1 + i];
    bool set = (i % 3 == 0)   ? c == 'r'
               : (i % 3 == 1) ? c == 'w'
                              : (c == 'x' || c == 's' || c == 't');
    bool known = c == '-' || set || c == 'S' || c == 'T';
    if (!known)
      return false;
    bits = (bits << 1) | (set ? 1u : 0u);
  }
  size_t pos = 10;
  for (int field = 0; field < 4; ++field) {
    while (pos < line.size() && line[pos] != ' ')
      ++pos;  // the rest of the mode field, then links, owner, group
    while (pos < line.size() && line[pos] == ' ')
      ++pos;
  }
  long long n = 0;
  size_t digits = 0;
  for (; pos < line.size() && line[pos] >= '0' && line[pos] <= '9'; ++pos, ++digits) {
    if (n > (1LL << 56))
      return false;
    n = n * 10 + (line[pos] - '0');
  }
  if (digits == 0 || (pos < line.size() && line[pos] != ' '))
    return false;
  *mode = bits;
  *size = n;
  return true;
}

std::string marked_command(const std::vector<std::string>& words) {
  std::string joined;
  for (size_t i = 0; i < words.size(); ++i)
    joined.append(i == 0 ? "" : " ").append(words[i]);
  // eval, not exec: the words may be any shell text, and the shell whose pid was
  // told must stay the one that runs them.
  return std::string("echo \"") + PID_MARKER + "$$\" >&2; eval " + shell_quote(joined);
}

std::string marked_command(const std::vector<std::string>& words, const carried_input& input,
                           bool raw_bytes) {
  std::string joined;
  for (size_t i = 0; i < words.size(); ++i)
    joined.append(i == 0 ? "" : " ").append(words[i]);
  // The pipeline stays in the told shell's process group, and so does printf:
  // TERM to that group ends the words with it, and ssh with 255. SIGPIPE ends
  // printf without a word before it gets there.
  std::string feed = "printf " + printf_format(input.bytes, raw_bytes) +
                     " || { echo \"the host's printf could not pass on standard input (status "
                     "$?)\" >&2; kill -s TERM 0; }";
  feed = input.rest_follows ? "{ " + feed + "; exec cat; }" : "{ " + feed + "; }";
  // bash runs a pipeline's last command in the shell itself only with lastpipe;
  // the expansion is empty, a command that does nothing, in any other shell.
  return std::string("echo \"") + PID_MARKER + "$$\" >&2; ${BASH_VERSION+shopt -s lastpipe}; " +
         feed + " | eval " + shell_quote(joined);
}

std::string end_group_command(long group) {
  // POSIX sleep takes whole seconds; where a tenth is refused, one second it is.
  return "g=-" + std::to_string(group) +
         "\n"
         "kill -s TERM -- \"$g\" 2>/dev/null || exit 0\n"
         "n=0\n"
         "while kill -s 0 -- \"$g\" 2>/dev/null; do\n"
         "  [ $n -lt 10 ] || { kill -s KILL -- \"$g\" 2>/dev/null; exit 0; }\n"
         "  sleep 0.1 2>/dev/null || { sleep 1; n=9; }\n"
         "  n=$((n + 1))\n"
         "done\n";
}
