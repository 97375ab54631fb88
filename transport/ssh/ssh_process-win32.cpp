#include "ssh/ssh_process.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <string.h>

#include <cstdlib>

#include "ssh/windows_args.h"

namespace {

// An adapter starts one ssh at a time: its process handle, for wait_child.
HANDLE g_process = nullptr;
volatile LONG g_signal = 0;  // the last console event, as the signal it stands for

// Ctrl-C and the others reach ssh.exe itself, which shares our console: the adapter
// goes on until ssh ends and then cleans up.
BOOL WINAPI note_event(DWORD event) {
  InterlockedExchange(&g_signal, event == CTRL_C_EVENT ? SIGINT : SIGTERM);
  return TRUE;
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

// An inheritable copy of H for the child; null when H is none.
HANDLE inheritable(HANDLE h) {
  HANDLE copy = nullptr;
  if (h == nullptr || h == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

HANDLE handle_of(int fd, DWORD standard) {
  return fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : GetStdHandle(standard);
}

// A pipe whose write end the child inherits; the read end as a descriptor of ours.
bool make_pipe(HANDLE* child_end, int* our_fd) {
  HANDLE read_end, write_end;
  if (!CreatePipe(&read_end, &write_end, nullptr, 0))
    return false;
  *child_end = inheritable(write_end);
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

// Starts LINE with the three handles and no other handle of ours inherited.
bool create_process(const std::string& program, std::string line, HANDLE (&handles)[3],
                    PROCESS_INFORMATION* started) {
  std::vector<HANDLE> listed;
  for (HANDLE h : handles)
    if (h != nullptr)
      listed.push_back(h);
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size))
    return false;
  bool made =
      UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, listed.data(),
                                listed.size() * sizeof(HANDLE), nullptr, nullptr);
  STARTUPINFOEXA info = {};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = handles[0];
  info.StartupInfo.hStdOutput = handles[1];
  info.StartupInfo.hStdError = handles[2];
  info.lpAttributeList = attributes;
  made = made &&
         CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &info.StartupInfo, started);
  DeleteProcThreadAttributeList(attributes);
  return made;
}

}  // namespace

bool start_child(const std::vector<std::string>& argv, int in, int out, SshChild* child) {
  std::string program = find_on_path(argv[0]);
  if (program.empty()) {
    errno = ENOENT;
    return false;
  }
  HANDLE handles[3] = {inheritable(handle_of(in, STD_INPUT_HANDLE)), nullptr, nullptr};
  int out_fd = -1, err_fd = -1;
  bool ready = make_pipe(&handles[2], &err_fd);
  if (out == kPipe)
    ready = ready && make_pipe(&handles[1], &out_fd);
  else
    handles[1] = inheritable(handle_of(out, STD_OUTPUT_HANDLE));
  PROCESS_INFORMATION started = {};
  ready = ready && create_process(program, windows_command_line(argv), handles, &started);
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
  g_process = started.hProcess;
  child->pid = static_cast<pid_t>(started.dwProcessId);
  child->err_fd = err_fd;
  child->out_fd = out_fd;
  return true;
}

void forward_signals_to(pid_t) {
  SetConsoleCtrlHandler(note_event, TRUE);
}

int stop_signal() {
  return static_cast<int>(g_signal);
}

// No descriptor can stand for a console event: rsh does not wait on one here.
int stop_signal_fd() {
  return -1;
}

bool wait_child_for(pid_t, double seconds, int* status) {
  DWORD code = 255;
  if (g_process == nullptr)
    return false;
  if (WaitForSingleObject(g_process, static_cast<DWORD>(seconds * 1000)) != WAIT_OBJECT_0)
    return false;
  if (!GetExitCodeProcess(g_process, &code))
    code = 255;
  CloseHandle(g_process);
  g_process = nullptr;
  *status = static_cast<int>(code);
  return true;
}

int wait_child(pid_t) {
  DWORD code = 255;
  if (g_process == nullptr || WaitForSingleObject(g_process, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(g_process, &code))
    code = 255;
  if (g_process != nullptr)
    CloseHandle(g_process);
  g_process = nullptr;
  return static_cast<int>(code);
}

bool write_all(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    int done = _write(fd, bytes, static_cast<unsigned>(n > 65536 ? 65536 : n));
    if (done < 0)
      return false;
    bytes += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

void drain_stderr(int fd, HeldStderr* held) {
  char buffer[4096];
  int n;
  while ((n = _read(fd, buffer, sizeof buffer)) > 0)
    hold_stderr(held, buffer, static_cast<size_t>(n));
}

std::string error_text(int error) {
  char buffer[256];
  if (strerror_s(buffer, sizeof buffer, error) != 0)
    return "error " + std::to_string(error);
  return buffer;
}

// The standard descriptors in binary mode: bytes pass as they are, "\n" is not
// made "\r\n".
void open_standard_fds() {
  for (int fd = 0; fd <= 2; ++fd)
    _setmode(fd, _O_BINARY);
}
