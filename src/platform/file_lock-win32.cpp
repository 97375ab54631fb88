#include "platform/file_lock.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform/file_io.h"

namespace {

// The lock covers one byte far past anything written, so that the holder's process
// id at the start of the file stays readable for whoever finds it locked.
constexpr DWORD LOCK_OFFSET_HIGH = 1;

int holder_written_in(HANDLE h) {
  char text[16] = {};
  DWORD got = 0;
  OVERLAPPED at_start = {};
  if (!ReadFile(h, text, sizeof text - 1, &got, &at_start))
    return 0;
  return atoi(text);
}

}  // namespace

lock_result lock_for_life(const std::string& path, int* holder) {
  *holder = 0;
  if (is_symbolic_link(path))
    return lock_result::FAILED;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return lock_result::FAILED;
  OVERLAPPED far_byte = {};
  far_byte.OffsetHigh = LOCK_OFFSET_HIGH;
  // Windows drops the lock when the process ends; the handle stays open until then.
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &far_byte)) {
    bool busy = GetLastError() == ERROR_LOCK_VIOLATION;
    if (busy)
      *holder = holder_written_in(h);
    CloseHandle(h);
    return busy ? lock_result::HELD_BY_OTHER : lock_result::FAILED;
  }
  char text[16];
  int length = snprintf(text, sizeof text, "%lu\n", GetCurrentProcessId());
  DWORD written = 0;
  OVERLAPPED at_start = {};
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  SetEndOfFile(h);
  WriteFile(h, text, static_cast<DWORD>(length), &written, &at_start);
  return lock_result::HELD;
}
