#include "ssh/ssh_process.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <string.h>

#include <cstdlib>

#include "platform/child_handles.h"
#include "platform/console_event.h"
#include "ssh/windows_args.h"

namespace {

volatile LONG g_signal = 0;  // the last console event, as the signal it stands for

// Ctrl-C and the others reach ssh.exe itself, which shares our console: the adapter
// goes on until ssh ends and then cleans up.
BOOL WINAPI note_event(DWORD event) {
  InterlockedExchange(&g_signal, signal_for_console_event(event));
  return TRUE;
}

HANDLE process_of(child_handle child) {
  return reinterpret_cast<HANDLE>(child.id);
}

// NAME.exe in the first folder of PATH that has it; empty when none does.
std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  size_t begin = 0;
  while (begin <= folders.size()) {
    size_t end = folders.find(';', begin);
    if (end == std::string::npos)
      end = folders.size();
    std::string folder = folders.substr(begin, end - begin);
    if (!folder.empty()) {
      if (folder.back() != '\\' && folder.back() != '/')
        folder += '\\';
      std::string candidate = folder + name + ".exe";
      DWORD attributes = GetFileAttributesA(candidate.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return candidate;
    }
    begin = end + 1;
  }
  return "";
}

HANDLE handle_of(int fd, DWORD standard) {
  return fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : GetStdHandle(standard);
}

// A pipe whose write end the child inherits; the read end as a descriptor of ours.
bool make_pipe(HANDLE* child_end, int* our_fd) {
  HANDLE read_end, write_end;
  if (!CreatePipe(&read_end, &write_end, nullptr, 0))
    return false;
  *child_end = inheritable_copy(write_end);
  CloseHandle(write_end);
  *our_fd = _open_osfhandle(reinterpret_cast<intptr_t>(read_end), _O_RDONLY | _O_BINARY);
  if (*child_end == nullptr || *our_fd < 0) {
    if (*child_end)
      CloseHandle(*child_end);
    if (*our_fd >= 0)
      _close(*our_fd);
    else
      CloseHandle(read_end);
    return false;
  }
  return true;
}

}  // namespace

bool start_child(const std::vector<std::string>& argv, int in, int out, ssh_child* child) {
  std::string program = find_on_path(argv[0]);
  if (program.empty()) {
    errno = ENOENT;
    return false;
  }
  HANDLE handles[3] = {inheritable_copy(handle_of(in, STD_INPUT_HANDLE)), nullptr, nullptr};
  int out_fd = -1, err_fd = -1;
  bool ready = make_pipe(&handles[2], &err_fd);
  if (out == PIPE)
    ready = ready && make_pipe(&handles[1], &out_fd);
  else
    handles[1] = inheritable_copy(handle_of(out, STD_OUTPUT_HANDLE));
  PROCESS_INFORMATION started = {};
  // The holder of a shared connection and the guard run with no console: plink.exe
  // started from them would open a console window of its own.
  const DWORD flags = GetConsoleCP() == 0 ? CREATE_NO_WINDOW : 0;
  ready = ready &&
          start_with_handles(program.c_str(), windows_command_line(argv), handles, flags, &started);
  // Only the child holds the write ends now: our reads end when it does.
  for (HANDLE h : handles)
    if (h != nullptr)
      CloseHandle(h);
  if (!ready) {
    if (err_fd >= 0)
      _close(err_fd);
    if (out_fd >= 0)
      _close(out_fd);
    errno = ENOEXEC;
    return false;
  }
  CloseHandle(started.hThread);
  child->process.id = reinterpret_cast<intptr_t>(started.hProcess);
  child->err_fd = err_fd;
  child->out_fd = out_fd;
  return true;
}

void forward_signals_to(child_handle) {
  SetConsoleCtrlHandler(note_event, TRUE);
}

int stop_signal() {
  return static_cast<int>(g_signal);
}

// No descriptor can stand for a console event: rsh does not wait on one here.
int stop_signal_fd() {
  return -1;
}

bool wait_child_for(child_handle child, double seconds, int* status) {
  DWORD code = 255;
  if (child.id == -1)
    return false;
  if (WaitForSingleObject(process_of(child), static_cast<DWORD>(seconds * 1000)) != WAIT_OBJECT_0)
    return false;
  if (!GetExitCodeProcess(process_of(child), &code))
    code = 255;
  CloseHandle(process_of(child));
  *status = static_cast<int>(code);
  return true;
}

int wait_child(child_handle child) {
  DWORD code = 255;
  if (child.id == -1)
    return 255;
  if (WaitForSingleObject(process_of(child), INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process_of(child), &code))
    code = 255;
  CloseHandle(process_of(child));
  return static_cast<int>(code);
}

std::string error_text(int error) {
  char buffer[256];
  if (strerror_s(buffer, sizeof buffer, error) != 0)
    return "error " + std::to_string(error);
  return buffer;
}

void prepare_standard_fds() {
  for (int fd = 0; fd <= 2; ++fd)
    _setmode(fd, _O_BINARY);
}
