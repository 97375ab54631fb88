// Windows test double of OpenSSH's ssh.exe, for tests/windows_adapters_test.cpp:
// it records its arguments and acts as the host would for the three commands the
// adapters send (rsh's marked command, an upload, a download), telling them apart
// by their text. Nothing runs remotely. Set by the test:
//   FAKE_SSH_ARGV    file that gets every argument, each ended by a NUL byte
//   FAKE_SSH_STATUS  exit status (default 0); 255 means ssh gave up: no command ran
//   FAKE_SSH_STDERR  text written on standard error before the end
//   FAKE_SSH_FILE    the host's file: an upload's bytes go there, a download's
//                    come from it
//   FAKE_SSH_SHORT   set: a download sends one byte less than its listing says
//   FAKE_SSH_LONG    set: a download sends 100000 bytes more than its listing says
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/file_bytes.h"

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    int n = _write(fd, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
    if (n <= 0)
      return;
    done += static_cast<size_t>(n);
  }
}

std::string read_all(int fd) {
  std::string bytes;
  char buffer[65536];
  int n;
  while ((n = _read(fd, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<size_t>(n));
  return bytes;
}

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  for (int fd = 0; fd <= 2; ++fd)
    _setmode(fd, _O_BINARY);
  std::ofstream record(env("FAKE_SSH_ARGV"), std::ios::binary);
  for (int i = 0; i < argc; ++i)
    record << argv[i] << '\0';
  record.close();

  const int status = std::atoi(env("FAKE_SSH_STATUS").c_str());
  const std::string command = argc > 1 ? argv[argc - 1] : "";
  const std::string host_file = env("FAKE_SSH_FILE");
  if (status != 255 && contains(command, "echo \"@taskvane-rsh-pid ")) {
    // The host's shell tells its pid first; the "command" echoes its input.
    write_all(2, "@taskvane-rsh-pid 4242\n");
    write_all(1, read_all(0));
  } else if (status == 0 && contains(command, "cat >>")) {
    std::ofstream(host_file, std::ios::binary) << read_all(0);
  } else if (status == 0 && contains(command, "ls -lnq")) {
    std::string bytes = file_bytes::slurp(host_file);
    const std::string listing =
        "-rw-r--r-- 1 0 0 " + std::to_string(bytes.size()) + " Jan  1 00:00 f\n";
    if (!env("FAKE_SSH_SHORT").empty() && !bytes.empty())
      bytes.pop_back();
    if (!env("FAKE_SSH_LONG").empty())
      bytes += std::string(100000, 'x');
    write_all(1, bytes + "\n" + listing);
  }
  write_all(2, env("FAKE_SSH_STDERR"));
  return status;
}
