// plink.exe's sharing goes over named pipes of PuTTY's own; the holder and its
// files are as on POSIX (plink_share.h), with these differences. The files are in
// the user's %TEMP%\taskvane-ssh (ssh_options-win32.cpp), locked with LockFileEx.
// The holder starts with no console (DETACHED_PROCESS), so that Ctrl-C on
// the console of a command does not reach it, and out of the command's job object
// where the job lets it; where it does not, the holder goes when that job is
// ended (a stop of the run, or a --time-limit on the command that started it), and
// the commands over it lose their connection as when a host is lost.
#include "ssh/plink_share_os.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <string>

#include "platform/child_handles.h"
#include "platform/descriptor.h"
#include "ssh/plink_share.h"
#include "ssh/windows_args.h"

namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// FILE as a descriptor of its own; -1 when there is none.
int descriptor_of(HANDLE file, int flags) {
  if (file == INVALID_HANDLE_VALUE)
    return -1;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags);
  if (fd < 0)
    CloseHandle(file);
  return fd;
}

HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool lock(int fd, DWORD flags) {
  OVERLAPPED at = {};
  return LockFileEx(handle_of(fd), flags, 0, 1, 0, &at) != 0;
}

HANDLE process_of(const ssh_child& child) {
  return reinterpret_cast<HANDLE>(child.process.id);
}

// What the pipe holds now, without waiting; -1 at its end.
long read_ready(int fd, char* buffer, size_t size) {
  DWORD available = 0;
  if (!PeekNamedPipe(handle_of(fd), nullptr, 0, nullptr, &available, nullptr))
    return -1;
  if (available == 0)
    return 0;
  const long n = read_some(fd, buffer, available < size ? available : size);
  return n <= 0 ? -1 : n;
}

}  // namespace

const char* share_folder_separator() {
  return "\\";
}

int open_lock_file(const std::string& path) {
  return descriptor_of(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
                       _O_RDONLY);
}

void lock_shared(int fd) {
  lock(fd, 0);
}

bool try_lock_exclusive(int fd) {
  return lock(fd, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY);
}

void unlock_file(int fd) {
  OVERLAPPED at = {};
  UnlockFileEx(handle_of(fd), 0, 1, 0, &at);
}

int open_state_file(const std::string& path) {
  return descriptor_of(CreateFileA(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr),
                       _O_RDONLY | _O_BINARY);
}

int create_state_file(const std::string& path) {
  return descriptor_of(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr),
                       _O_WRONLY | _O_BINARY);
}

bool rename_state_file(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void remove_state_file(const std::string& path) {
  DeleteFileA(path.c_str());
}

long own_process_id() {
  return static_cast<long>(GetCurrentProcessId());
}

bool process_runs(long pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr)
    return false;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

int start_holder(const std::string& host, int*) {
  HANDLE read_end, write_end;
  if (!CreatePipe(&read_end, &write_end, nullptr, 0))
    return -1;
  HANDLE null_in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  HANDLE null_out = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  HANDLE handles[3] = {inheritable_copy(null_in), inheritable_copy(null_out),
                       inheritable_copy(write_end)};
  for (HANDLE h : {null_in, null_out, write_end})
    if (h != INVALID_HANDLE_VALUE)
      CloseHandle(h);
  PROCESS_INFORMATION started = {};
  const bool ran =
      start_own_program(windows_command_line({"rsh", UPSTREAM_OPTION, host}), handles, &started);
  for (HANDLE h : handles)
    if (h != nullptr)
      CloseHandle(h);
  if (!ran) {
    CloseHandle(read_end);
    return -1;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return descriptor_of(read_end, _O_RDONLY | _O_BINARY);
}

bool holder_keeps_claim() {
  return true;
}

void pass_stops_to(const ssh_child&) {}

void end_holder_stderr() {
  _close(2);
  SetStdHandle(STD_ERROR_HANDLE, nullptr);
}

long read_plink_stderr(const ssh_child& plink, char* buffer, size_t size, long) {
  const long n = read_ready(plink.err_fd, buffer, size);
  if (n == 0)
    WaitForSingleObject(process_of(plink), 20);
  return n;
}

bool plink_runs_after(const ssh_child& plink, long ms) {
  if (WaitForSingleObject(process_of(plink), static_cast<DWORD>(ms)) == WAIT_OBJECT_0)
    return false;
  char buffer[4096];
  while (read_ready(plink.err_fd, buffer, sizeof buffer) > 0) {
  }
  return true;
}

void tell_plink_to_end(const ssh_child& plink) {
  TerminateProcess(process_of(plink), 1);
}
