// POSIX test double of OpenSSH's ssh, for tests/posix_adapters_test.cpp: it records
// its arguments and acts as the host would for the three commands the adapters
// send (rsh's marked command, an upload, a download), telling them apart by their
// text, and answers "ssh -G NAME" as for a host of its own. Nothing runs remotely.
// With a ControlPath, "exit" opens the shared connection: the double leaves a
// socket there, as the master that stays behind would listen on; a start while
// that socket is there goes over the connection and is no login (not a start below).
// Set by the test:
//   FAKE_SSH_ARGV         file that gets every argument, each ended by a NUL byte
//   FAKE_SSH_STATUS       exit status (default 0); 255 means ssh gave up: no command ran
//   FAKE_SSH_STDERR       text written on standard error before the end
//   FAKE_SSH_STDERR_FILE  a file whose bytes go on standard error after that text
//   FAKE_SSH_FILE         the host's file: an upload's bytes go there, a download's
//                         come from it
//   FAKE_SSH_MODE         the mode a download's listing gives (octal; default 644)
//   FAKE_SSH_SHORT        set: a download sends one byte less than its listing says
//   FAKE_SSH_LONG         set: a download sends 100000 bytes more than its listing says
//   FAKE_SSH_KILLS        file that gets every command that ends a process group on
//                         the host (the guard's), NUL-ended, written only after a pause
//                         of 2 s, as a host slow to answer would: a kill cut short
//                         before then never arrives
//   FAKE_SSH_SLOW         set: output goes in small pieces with pauses between, the
//                         standard error ones between the standard output ones
//   FAKE_SSH_STARTS       file that gets a line at every start
//   FAKE_SSH_DROPPED      the first this many starts (lines of FAKE_SSH_STARTS) end as
//                         ssh does when sshd closes before the login: 255, nothing run
//   FAKE_SSH_SHELL        set: the host's login shell ("/bin/busybox sh" with its
//                         word): it runs the command as sshd would, the leader of a
//                         process group of its own, and the double ends as ssh does
//                         (255 when a signal ended the shell); the variables above
//                         but FAKE_SSH_ARGV go unread
//   FAKE_SSH_OPEN_PAUSE   set: the opening of a shared connection ("exit") first
//                         waits 30 s, as a login to a host slow to answer would
//   FAKE_SSH_SWAP         a local folder that is moved to FOLDER.moved, a symbolic
//                         link to FAKE_SSH_SWAP_TO taking its name, before the double
//                         answers: a link swapped in while a copy runs
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/file_bytes.h"

extern char** environ;

namespace {

// NAME's value, read from environ itself: getenv is what the thread-safety check
// flags, and the double has one thread.
std::string env(const char* name) {
  const size_t length = std::strlen(name);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=')
      return *entry + length + 1;
  }
  return "";
}

void write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0)
      return;
    done += static_cast<size_t>(n);
  }
}

// With FAKE_SSH_SLOW, standard output in pieces of 7000 bytes, a line of standard
// error and a pause after each.
void send(const std::string& bytes) {
  if (env("FAKE_SSH_SLOW").empty()) {
    write_all(1, bytes);
    return;
  }
  const timespec pause{0, 2L * 1000 * 1000};
  for (size_t at = 0; at < bytes.size(); at += 7000) {
    write_all(1, bytes.substr(at, 7000));
    write_all(2, "piece " + std::to_string(at) + "\n");
    nanosleep(&pause, nullptr);
  }
}

std::string read_all(int fd) {
  std::string bytes;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<size_t>(n));
  return bytes;
}

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// SHELL -c COMMAND as sshd runs it; the status ssh would end with.
int run_shell(const std::string& shell, const std::string& command) {
  std::vector<std::string> words;
  for (size_t at = 0; at <= shell.size();) {
    size_t end = shell.find(' ', at);
    end = end == std::string::npos ? shell.size() : end;
    words.push_back(shell.substr(at, end - at));
    at = end + 1;
  }
  words.push_back("-c");
  words.push_back(command);
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid;
  int raw = 0;
  const bool ran = posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ) == 0 &&
                   waitpid(pid, &raw, 0) == pid;
  posix_spawnattr_destroy(&attr);
  return ran && WIFEXITED(raw) ? WEXITSTATUS(raw) : 255;
}

// The socket of "-o ControlPath=PATH"; empty without sharing.
std::string control_path(int argc, char** argv) {
  const std::string option = "ControlPath=";
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string value = argv[i + 1];
    if (std::string(argv[i]) == "-o" && value.rfind(option, 0) == 0 && value != option + "none")
      return value.substr(option.size());
  }
  return "";
}

bool socket_there(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// A socket bound at PATH and left there.
bool leave_socket(const std::string& path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool bound =
      fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0)
    close(fd);
  return bound;
}

}  // namespace

int main(int argc, char** argv) {
  // "ssh -G NAME", which the adapters ask before a connection opens: NAME is the
  // host's address. Not a start of ssh: nothing is recorded.
  if (argc > 2 && std::string(argv[argc - 3]) == "-G") {
    write_all(1, "hostname " + std::string(argv[argc - 1]) + "\nport 22\n");
    return 0;
  }
  std::ofstream record(env("FAKE_SSH_ARGV"), std::ios::binary);
  for (int i = 0; i < argc; ++i)
    record << argv[i] << '\0';
  record.close();

  const std::string shared = control_path(argc, argv);
  const std::string command = argc > 1 ? argv[argc - 1] : "";
  if (!env("FAKE_SSH_STARTS").empty() && (shared.empty() || !socket_there(shared))) {
    std::ofstream(env("FAKE_SSH_STARTS"), std::ios::app) << "start\n";
    const std::string starts = file_bytes::slurp(env("FAKE_SSH_STARTS"));
    const long start = static_cast<long>(std::count(starts.begin(), starts.end(), '\n'));
    if (start <= std::atol(env("FAKE_SSH_DROPPED").c_str())) {
      write_all(2,
                "kex_exchange_identification: Connection closed by remote host\r\n"
                "Connection closed by 198.18.1.7 port 22\r\n");
      return 255;
    }
  }
  if (!shared.empty() && command == "exit") {
    const timespec pause{30, 0};
    if (!env("FAKE_SSH_OPEN_PAUSE").empty())
      nanosleep(&pause, nullptr);
    return leave_socket(shared) ? 0 : 255;
  }
  if (!env("FAKE_SSH_SWAP").empty()) {
    const std::string folder = env("FAKE_SSH_SWAP");
    if (rename(folder.c_str(), (folder + ".moved").c_str()) != 0 ||
        symlink(env("FAKE_SSH_SWAP_TO").c_str(), folder.c_str()) != 0)
      return 99;
  }
  const int status = std::atoi(env("FAKE_SSH_STATUS").c_str());
  if (!env("FAKE_SSH_SHELL").empty())
    return run_shell(env("FAKE_SSH_SHELL"), command);
  const std::string host_file = env("FAKE_SSH_FILE");
  if (status != 255 && contains(command, "echo \"@taskvane-rsh-pid ")) {
    // The host's shell tells its pid first; the "command" echoes its input.
    write_all(2, "@taskvane-rsh-pid 4242\n");
    send(read_all(0));
  } else if (status == 0 && contains(command, "cat >>")) {
    std::ofstream(host_file, std::ios::binary) << read_all(0);
  } else if (status == 0 && contains(command, "ls -lnq")) {
    std::string bytes = file_bytes::slurp(host_file);
    const std::string mode = env("FAKE_SSH_MODE").empty() ? "644" : env("FAKE_SSH_MODE");
    std::string letters = "-";
    for (char digit : mode) {
      const int bits = digit - '0';
      letters += bits & 4 ? 'r' : '-';
      letters += bits & 2 ? 'w' : '-';
      letters += bits & 1 ? 'x' : '-';
    }
    const std::string listing =
        letters + " 1 0 0 " + std::to_string(bytes.size()) + " Jan  1 00:00 f\n";
    if (!env("FAKE_SSH_SHORT").empty() && !bytes.empty())
      bytes.pop_back();
    if (!env("FAKE_SSH_LONG").empty())
      bytes += std::string(100000, 'x');
    send(bytes);
    write_all(1, "\n" + listing);
  } else if (!env("FAKE_SSH_KILLS").empty() && contains(command, "kill -s TERM -- ")) {
    const timespec pause{2, 0};
    nanosleep(&pause, nullptr);
    std::ofstream(env("FAKE_SSH_KILLS"), std::ios::app | std::ios::binary) << command << '\0';
  }
  write_all(2, env("FAKE_SSH_STDERR"));
  if (!env("FAKE_SSH_STDERR_FILE").empty())
    write_all(2, file_bytes::slurp(env("FAKE_SSH_STDERR_FILE")));
  return status;
}
