// What the Windows doubles of rcp and rsh share (see tests/fakehosts/README.md):
// the test world's folder, the call log, failing with a message.
#pragma once

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fake_host {

namespace fs = std::filesystem;

inline int fail(const char* utility, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", utility, why.c_str());
  return 1;
}

// The world's folder, or "" when TASKVANE_TEST_WORLD names none. Called first:
// it also puts stderr in binary mode, so messages end in "\n" as the scripts' do.
inline std::string world() {
  _setmode(_fileno(stderr), _O_BINARY);
  const char* w = std::getenv("TASKVANE_TEST_WORLD");
  std::error_code error;
  return w != nullptr && fs::is_directory(w, error) ? w : "";
}

// Appends "UTILITY ARGS..." to calls.log with one write under a lock of the whole
// file, so concurrent calls neither mix nor lose lines (appends alone are not
// atomic under Wine).
inline void log_call(const std::string& root, const char* utility, int argc, char** argv) {
  std::string line = utility;
  for (int i = 1; i < argc; ++i)
    line += std::string(" ") + argv[i];
  line += "\n";
  HANDLE log =
      CreateFileA((root + "\\calls.log").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE)
    return;
  OVERLAPPED whole = {};
  if (LockFileEx(log, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    LARGE_INTEGER none = {};
    SetFilePointerEx(log, none, nullptr, FILE_END);
    DWORD written;
    WriteFile(log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    UnlockFileEx(log, 0, MAXDWORD, MAXDWORD, &whole);
  }
  CloseHandle(log);
}

}  // namespace fake_host
