// plink.exe's sharing goes over named pipes of PuTTY's own; the holder and its
// files are as on POSIX (plink_share.h), with these differences. The files are in
// the user's %TEMP%\taskvane-ssh (ssh_options-win32.cpp), locked with LockFileEx.
// The holder starts with no window of its own (CREATE_NO_WINDOW), so that Ctrl-C on
// the console of a command does not reach it, and out of the command's job object
// where the job lets it; where it does not, the holder goes when that job is
// ended (a stop of the run, or a --time-limit on the command that started it), and
// the commands over it lose their connection as when a host is lost.
#include "ssh/plink_share.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <string>

#include "platform/child_handles.h"
#include "platform/clock.h"
#include "platform/descriptor.h"
#include "ssh/opening.h"
#include "ssh/plink.h"
#include "ssh/plink_session.h"
#include "ssh/ssh_process.h"
#include "ssh/windows_args.h"

namespace {

constexpr DWORD POLL_MS = 200;
constexpr size_t KEEP_TEXT = size_t{8} * 1024;

std::string base_path(const ssh_settings& settings, const std::string& host) {
  return settings.control_dir + "\\plink-" + control_socket_name("plink", host);
}

HANDLE open_lock(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool lock(HANDLE file, DWORD flags) {
  OVERLAPPED at = {};
  return LockFileEx(file, flags, 0, 1, 0, &at) != 0;
}

void unlock(HANDLE file) {
  OVERLAPPED at = {};
  UnlockFileEx(file, 0, 1, 0, &at);
}

long upstream_pid(const std::string& base) {
  HANDLE file = CreateFileA((base + ".up").c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return 0;
  char text[32] = {};
  DWORD n = 0;
  const BOOL read = ReadFile(file, text, sizeof text - 1, &n, nullptr);
  CloseHandle(file);
  if (!read || n == 0)
    return 0;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return pid > 0 && *end == '\n' ? pid : 0;
}

bool upstream_ready(const std::string& base) {
  const long pid = upstream_pid(base);
  if (pid <= 0)
    return false;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr)
    return false;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

// Starts the holder and reads its standard error to its end, as on POSIX. The
// claim stays with this command until then.
bool start_upstream(const ssh_settings& settings, const std::string& host, std::string* text) {
  char program[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
  if (length == 0 || length >= sizeof program)
    return false;
  HANDLE read_end, write_end;
  if (!CreatePipe(&read_end, &write_end, nullptr, 0))
    return false;
  HANDLE null_in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  HANDLE null_out = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  HANDLE handles[3] = {inheritable_copy(null_in), inheritable_copy(null_out),
                       inheritable_copy(write_end)};
  for (HANDLE h : {null_in, null_out, write_end})
    if (h != INVALID_HANDLE_VALUE)
      CloseHandle(h);
  const std::string line = windows_command_line({"rsh", UPSTREAM_OPTION, host});
  const DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP;
  PROCESS_INFORMATION started = {};
  bool ran =
      start_with_handles(program, line, handles, flags | CREATE_BREAKAWAY_FROM_JOB, &started) ||
      start_with_handles(program, line, handles, flags, &started);
  for (HANDLE h : handles)
    if (h != nullptr)
      CloseHandle(h);
  if (!ran) {
    CloseHandle(read_end);
    return false;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(read_end), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(read_end);
    return false;
  }
  held_stderr held;
  drain_stderr(fd, &held);
  _close(fd);
  *text = held.text;
  return upstream_ready(base_path(settings, host));
}

// BASE + SUFFIX holding TEXT, whole or not at all.
void write_state(const std::string& base, const char* suffix, const std::string& text) {
  const std::string path = base + suffix;
  const std::string temporary = path + ".new";
  HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return;
  DWORD written = 0;
  const BOOL wrote =
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  if (!wrote || written != text.size() ||
      !MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
    DeleteFileA(temporary.c_str());
}

// What the holder's plink said when it gave up (plink_share-posix.cpp).
bool read_failed(const std::string& base, std::string* text) {
  const int fd = _open((base + ".failed").c_str(), _O_RDONLY | _O_BINARY);
  if (fd < 0)
    return false;
  held_stderr held;
  drain_stderr(fd, &held);
  _close(fd);
  *text = held.text;
  // Nothing said: the holder could not start plink, and the command goes without.
  return !text->empty();
}

void remove_up_file(const std::string& base) {
  if (upstream_pid(base) == static_cast<long>(GetCurrentProcessId()))
    DeleteFileA((base + ".up").c_str());
}

HANDLE process_of(const ssh_child& child) {
  return reinterpret_cast<HANDLE>(child.process.id);
}

HANDLE pipe_of(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// What the pipe holds now, without waiting; -1 at its end.
long read_ready(int fd, char* buffer, size_t size) {
  DWORD available = 0;
  if (!PeekNamedPipe(pipe_of(fd), nullptr, 0, nullptr, &available, nullptr))
    return -1;
  if (available == 0)
    return 0;
  const long n = read_some(fd, buffer, available < size ? available : size);
  return n <= 0 ? -1 : n;
}

bool wait_for_login(const ssh_child& plink, double until, std::string* text) {
  std::string line;
  char buffer[4096];
  for (;;) {
    const long n = read_ready(plink.err_fd, buffer, sizeof buffer);
    if (n < 0)
      return false;
    for (long i = 0; i < n; ++i) {
      if (buffer[i] != '\n') {
        line += buffer[i];
        continue;
      }
      *text += line;
      *text += '\n';
      if (text->size() > 2 * KEEP_TEXT)
        text->erase(0, text->size() - KEEP_TEXT);
      if (upstream_logged_in(line))
        return true;
      line.clear();
    }
    if (n > 0)
      continue;
    if (monotonic_now() >= until) {
      *text += "\nFATAL ERROR: Connection timed out\n";
      return false;
    }
    WaitForSingleObject(process_of(plink), 20);
  }
}

void end_plink(const ssh_child& plink) {
  TerminateProcess(process_of(plink), 1);
  _close(plink.err_fd);
  wait_child(plink.process);
}

}  // namespace

bool use_upstream(ssh_settings* settings, const std::string& host, upstream_use* use,
                  std::string* failure) {
  if (settings->client != ssh_client::PLINK || settings->control_dir.empty())
    return true;
  const std::string base = base_path(*settings, host);
  HANDLE in_use = open_lock(base + ".use");
  if (in_use == INVALID_HANDLE_VALUE)
    return true;
  lock(in_use, 0);
  use->fd = _open_osfhandle(reinterpret_cast<intptr_t>(in_use), _O_RDONLY);
  const double end = monotonic_now() + slot_wait_seconds(*settings) + open_limit_seconds(*settings);
  bool waited = false;  // for a holder that another command started
  for (;;) {
    if (upstream_ready(base)) {
      settings->upstream = true;
      return true;
    }
    HANDLE claim = open_lock(base + ".claim");
    const bool claimed = claim != INVALID_HANDLE_VALUE &&
                         lock(claim, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY);
    if (claimed && waited && read_failed(base, failure)) {
      CloseHandle(claim);
      return false;
    }
    if (claimed) {
      DeleteFileA((base + ".up").c_str());
      DeleteFileA((base + ".failed").c_str());
      const bool ready = start_upstream(*settings, host, failure);
      CloseHandle(claim);
      if (ready) {
        settings->upstream = true;
        return true;
      }
      return failure->empty();
    }
    if (claim != INVALID_HANDLE_VALUE)
      CloseHandle(claim);
    waited = true;
    if (monotonic_now() >= end)
      return true;
    Sleep(10);
  }
}

void join_upstream(ssh_settings* settings, const std::string& host, upstream_use* use) {
  if (settings->client != ssh_client::PLINK || settings->control_dir.empty())
    return;
  const std::string base = base_path(*settings, host);
  HANDLE in_use = open_lock(base + ".use");
  if (in_use == INVALID_HANDLE_VALUE)
    return;
  lock(in_use, 0);
  use->fd = _open_osfhandle(reinterpret_cast<intptr_t>(in_use), _O_RDONLY);
  settings->upstream = upstream_ready(base);
}

int run_upstream(const std::string& host) {
  ssh_settings settings;
  if (!settings_from_environment("rsh", &settings) || settings.control_dir.empty())
    return 2;
  const std::string base = base_path(settings, host);
  HANDLE in_use = open_lock(base + ".use");
  const int null_out = _open("NUL", _O_WRONLY | _O_BINARY);
  ssh_child plink;
  if (in_use == INVALID_HANDLE_VALUE || null_out < 0 ||
      !start_child(upstream_argv(host, saved_session_port(host)), INHERIT, null_out, &plink))
    return 2;
  _close(null_out);
  std::string text;
  if (!wait_for_login(plink, monotonic_now() + open_limit_seconds(settings), &text)) {
    end_plink(plink);
    write_state(base, ".failed", text);
    write_all(2, text.data(), text.size());
    return 1;
  }
  write_state(base, ".up", std::to_string(GetCurrentProcessId()) + "\n");
  // The starter reads to the end of this: the login is done.
  _close(2);
  SetStdHandle(STD_ERROR_HANDLE, nullptr);
  double idle_since = -1;
  char buffer[4096];
  for (;;) {
    if (WaitForSingleObject(process_of(plink), POLL_MS) == WAIT_OBJECT_0)
      break;
    while (read_ready(plink.err_fd, buffer, sizeof buffer) > 0) {
    }
    if (!lock(in_use, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY)) {
      idle_since = -1;
      continue;
    }
    const double now = monotonic_now();
    if (idle_since < 0)
      idle_since = now;
    if (now - idle_since >= UPSTREAM_LINGER_SECONDS) {
      remove_up_file(base);
      end_plink(plink);
      return 0;
    }
    unlock(in_use);
  }
  remove_up_file(base);
  _close(plink.err_fd);
  return wait_child(plink.process) == 0 ? 0 : 1;
}
