// Windows test double of rsh: the same as the sh script tests/fakehosts/rsh.
//   rsh HOST c:/temp/PROG [ARGS...]
#include <string>

#include "fake_host.h"

using namespace fake_host;

// Plays a remote shell with folders: a host is hosts/HOST in the world's folder, and a program in
// its temp folder runs as a local process on this program's own standard handles. The call is
// logged before the arguments and the host are checked, so refused calls are on record too. Once
// started, the program's exit status becomes the result.
int main(int argc, char** argv) {
  const std::string root = world();
  // fail returns 1; multiplying it by 0 keeps the message and drops the value, so the status is 2.
  if (root.empty())
    return 2 + 0 * fail("rsh (test double)", "TASKVANE_TEST_WORLD is not set");
  log_call(root, "rsh", argc, argv);
  if (argc < 3)
    return fail("rsh", "usage: rsh host command");
  std::string host = argv[1], command = argv[2];
  std::error_code error;
  if (!fs::is_directory(root + "/hosts/" + host, error))
    return fail("rsh", host + ": unreachable");
  // A host that dies during its job, and one that only answers 255.
  const std::string place = root + "/hosts/" + host;
  // The refuse file outlives this call: the rcp double finds it and turns down later copies to the
  // host.
  if (fs::exists(place + "/dies", error)) {
    std::FILE* refuse = std::fopen((place + "/refuse").c_str(), "w");
    if (refuse)
      std::fclose(refuse);
    std::fprintf(stderr, "rsh: %s: connection lost\n", host.c_str());
    return 255;
  }
  if (fs::exists(place + "/answers_255", error)) {
    std::fprintf(stderr, "rsh: %s: connection lost\n", host.c_str());
    return 255;
  }
  // The prefix has 8 characters, so a length of 8 means that no program is named.
  if (command.rfind("c:/temp/", 0) != 0 || command.size() == 8)
    return fail("rsh", command + ": only programs in c:/temp/ can be run on a simulated host");
  const std::string temp = fs::path(root + "/hosts/" + host + "/temp").make_preferred().string();
  const std::string program = temp + "\\" + command.substr(8);
  if (!fs::is_regular_file(program, error)) {
    std::fprintf(stderr, "rsh: %s: %s: not found\n", host.c_str(), command.c_str());
    return 127;
  }
  // Set in this process because the child inherits its environment.
  SetEnvironmentVariableA("TASKVANE_HOST_TEMP", temp.c_str());
  std::string line = "\"" + program + "\"";
  for (int i = 3; i < argc; ++i)
    line += std::string(" ") + argv[i];
  STARTUPINFOA info = {};
  info.cb = sizeof info;
  info.dwFlags = STARTF_USESTDHANDLES;
  info.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  info.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  info.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started;
  if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      temp.c_str(), &info, &started))
    return fail("rsh", host + ": cannot start " + command);
  CloseHandle(started.hThread);
  // The exit code is final only after the process has ended.
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(started.hProcess, &code);
  CloseHandle(started.hProcess);
  return static_cast<int>(code);
}
