// rcp.exe and rsh.exe for the integration test under Wine (a test fixture): each
// hands its arguments to the Linux adapter of its own name through the sh wrapper
// that TASKVANE_BRIDGE names (a Linux path). Wine starts a Linux program but neither
// waits for it, nor passes its status back, nor gives it our standard handles: the
// standard streams go through files beside the wrapper, and the wrapper writes the
// adapter's exit status to one more file once the adapter has ended, whose
// appearing is the end we wait for.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ssh/windows_args.h"

namespace {

// This program's name without folder and ".exe": "rcp" or "rsh".
std::string own_name() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string name(path, n);
  name = name.substr(name.find_last_of("\\/") + 1);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// Wine's drive Z: is the Linux root.
std::string windows_path(const std::string& linux_path) {
  std::string path = "Z:" + linux_path;
  for (char& c : path)
    if (c == '/')
      c = '\\';
  return path;
}

// Copies FROM to TO until FROM ends; false when TO cannot be written.
bool copy_all(HANDLE from, HANDLE to) {
  char buffer[65536];
  DWORD n, written;
  while (ReadFile(from, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    if (!WriteFile(to, buffer, n, &written, nullptr) || written != n)
      return false;
  }
  return true;
}

// Copies our standard input into the file PATH.
bool save_input(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  bool ok = in == nullptr || in == INVALID_HANDLE_VALUE || copy_all(in, file);
  return CloseHandle(file) && ok;
}

// Copies the file PATH to the standard handle WHICH and removes it.
void pass_on(const std::string& path, DWORD which) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return;
  copy_all(file, GetStdHandle(which));
  CloseHandle(file);
  DeleteFileA(path.c_str());
}

int fail(const std::string& why) {
  std::fprintf(stderr, "bridge: %s\n", why.c_str());
  return 126;
}

}  // namespace

int main(int argc, char** argv) {
  const char* wrapper = std::getenv("TASKVANE_BRIDGE");
  if (wrapper == nullptr || wrapper[0] != '/')
    return fail("TASKVANE_BRIDGE does not name the Linux wrapper");
  // BASE.in, BASE.out, BASE.err and BASE.status: this command's files.
  const std::string base = std::string(wrapper) + "." + std::to_string(GetCurrentProcessId());
  const std::string files = windows_path(base);
  if (!save_input(files + ".in"))
    return fail("cannot save standard input in " + base + ".in");
  std::vector<std::string> words = {wrapper, base, own_name()};
  words.insert(words.end(), argv + 1, argv + argc);
  std::string line = windows_command_line(words);

  STARTUPINFOA info = {};
  info.cb = sizeof info;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessA(windows_path(wrapper).c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &info, &started))
    return fail("cannot start " + std::string(wrapper) + ": error " +
                std::to_string(GetLastError()));
  // For a Linux program Wine gives no handles to wait on.
  if (started.hThread)
    CloseHandle(started.hThread);
  if (started.hProcess)
    CloseHandle(started.hProcess);

  // The wrapper renames the status file into place whole, so it is complete once seen.
  const std::string status_path = files + ".status";
  while (GetFileAttributesA(status_path.c_str()) == INVALID_FILE_ATTRIBUTES)
    Sleep(5);
  pass_on(files + ".out", STD_OUTPUT_HANDLE);
  pass_on(files + ".err", STD_ERROR_HANDLE);
  DeleteFileA((files + ".in").c_str());
  std::FILE* f = std::fopen(status_path.c_str(), "r");
  int status = 126;
  if (f == nullptr || std::fscanf(f, "%d", &status) != 1)
    status = fail("no exit status in " + base + ".status");
  if (f != nullptr)
    std::fclose(f);
  DeleteFileA(status_path.c_str());
  return status;
}
