// On Windows the master ends a stopped or timed-out command's job object at once,
// rsh with it: no stop reaches rsh in time to start a guard. So with plink the
// guard starts as soon as the host's shell has told its pid (arm_guard): rsh
// itself again, windowless, out of the job where the job lets it, reading a pipe
// from rsh. A command that ends by itself has rsh write one byte and close it; a
// pipe that closes without that byte (rsh stopped or ended) has the guard end the
// shell's process group on the host over a second, short plink, over the
// upstream when there is one. Windows' ssh.exe gives no such second session over
// a shared connection, and its rsh starts no guard: there a stopped rsh leaves its
// remote program to the host.
#include "ssh/remote_guard.h"
#include "ssh/remote_guard_os.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdlib>

#include "platform/child_handles.h"
#include "ssh/ssh_options.h"
#include "ssh/windows_args.h"

namespace {

constexpr char DISMISS = 'x';

bool plink_chosen() {
  ssh_client client = ssh_client::OPENSSH;
  return client_choice(std::getenv("TASKVANE_SSH_CLIENT"), &client) && client == ssh_client::PLINK;
}

HANDLE process_of(const remote_guard& guard) {
  return reinterpret_cast<HANDLE>(guard.process.id);
}

}  // namespace

bool start_guard(const std::string& host, long group, remote_guard* guard) {
  if (guard->process.id != -1)
    return true;
  if (!plink_chosen())
    return false;
  HANDLE read_end, write_end;
  if (!CreatePipe(&read_end, &write_end, nullptr, 0))
    return false;
  HANDLE null_out = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  HANDLE handles[3] = {inheritable_copy(read_end), inheritable_copy(null_out),
                       inheritable_copy(null_out)};
  CloseHandle(read_end);
  if (null_out != INVALID_HANDLE_VALUE)
    CloseHandle(null_out);
  const std::string line = windows_command_line({"rsh", GUARD_OPTION, host, std::to_string(group)});
  PROCESS_INFORMATION started = {};
  const bool ran = handles[0] != nullptr && start_own_program(line, handles, &started);
  for (HANDLE h : handles)
    if (h != nullptr)
      CloseHandle(h);
  if (!ran) {
    CloseHandle(write_end);
    return false;
  }
  CloseHandle(started.hThread);
  guard->process.id = reinterpret_cast<intptr_t>(started.hProcess);
  guard->hold_fd = _open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_WRONLY | _O_BINARY);
  return true;
}

void arm_guard(const std::string& host, long group, remote_guard* guard) {
  start_guard(host, group, guard);
}

void dismiss_guard(remote_guard* guard) {
  if (guard->process.id == -1)
    return;
  // It ends by itself on that byte; nothing of it is waited for.
  _write(guard->hold_fd, &DISMISS, 1);
  _close(guard->hold_fd);
  CloseHandle(process_of(*guard));
  guard->process = child_handle{};
}

void release_guard(remote_guard* guard, double seconds) {
  if (guard->process.id == -1)
    return;
  _close(guard->hold_fd);
  WaitForSingleObject(process_of(*guard), static_cast<DWORD>(seconds * 1000));
  CloseHandle(process_of(*guard));
  guard->process = child_handle{};
}

bool guard_released() {
  char byte = 0;
  return !(_read(0, &byte, 1) == 1 && byte == DISMISS);
}

void end_child_now(child_handle child) {
  TerminateProcess(reinterpret_cast<HANDLE>(child.id), 1);
}
