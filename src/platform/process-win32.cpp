// What running a command means on Windows: CreateProcess of the interpreter in a
// job object of its own, the job ended at once when it must end.
#include "platform/process.h"

#include <stdlib.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/child_handles.h"
#include "platform/installed_adapters.h"
#include "platform/process_os.h"

struct command_group {
  HANDLE job = nullptr;
  PROCESS_INFORMATION started = {};  // hProcess: the interpreter, until it is waited for
  bool ran = false;
};

namespace {

// The exit code of a command ended by a stop, as a shell reports SIGTERM.
constexpr UINT STOPPED_EXIT_CODE = 128 + 15;

// cmd.exe's status for a program it cannot find; sh says the same with 127,
// which is what the rest of the system looks for.
constexpr DWORD CMD_NOT_FOUND = 9009;

bool is_console(HANDLE h) {
  DWORD mode;
  return GetConsoleMode(h, &mode) != 0;
}

// The handles a command gets: its standard ones, copied so that only this command
// inherits them (the handle list names them, nothing else is inherited).
struct standard_handles {
  HANDLE of[3] = {nullptr, nullptr, nullptr};

  standard_handles() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    // A command in the background may not read the operator's console.
    if (is_console(input)) {
      SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
      of[0] = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
      if (of[0] == INVALID_HANDLE_VALUE)
        of[0] = nullptr;
    } else {
      of[0] = inheritable_copy(input);
    }
    of[1] = inheritable_copy(GetStdHandle(STD_OUTPUT_HANDLE));
    of[2] = inheritable_copy(GetStdHandle(STD_ERROR_HANDLE));
  }
  ~standard_handles() {
    for (HANDLE h : of)
      if (h != nullptr)
        CloseHandle(h);
  }
};

// Everything in JOB is ended when the last handle to it goes: the
// master's, however the master ends, so that no command of a master that was
// killed goes on writing into its folder. Once the interpreter has ended, what it
// left in the job is ended too, as on POSIX. The SSH adapters may start what must
// outlive the job (CREATE_BREAKAWAY_FROM_JOB): a host's shared connection, rsh's
// guard that ends a stopped command on the host.
void end_with_master(HANDLE job) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

// True when ENTRY sets PATH, in any case of its letters.
bool sets_path(const char* entry) {
  return _strnicmp(entry, "PATH=", 5) == 0;
}

// The master's environment block with ADAPTERS last on PATH, the variables in
// their order (PATH, when the master has none, before the first name that sorts
// after it, as Windows keeps them).
std::vector<char> command_environment(const std::string& adapters) {
  std::vector<char> block;
  char* strings = GetEnvironmentStringsA();
  if (strings == nullptr)
    return block;
  auto add = [&block](const std::string& entry) {
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back('\0');
  };
  const char* path = nullptr;
  for (const char* entry = strings; *entry != '\0'; entry += std::strlen(entry) + 1)
    if (sets_path(entry))
      path = entry;
  bool path_added = false;
  for (const char* entry = strings; *entry != '\0'; entry += std::strlen(entry) + 1) {
    if (entry == path) {
      add(std::string(entry, 5) + search_path_with(entry + 5, adapters));
      continue;
    }
    if (sets_path(entry))
      continue;  // one PATH goes on, the one getenv would give
    // Names such as "=C:" come first and are no variables of the user's.
    if (!path && !path_added && entry[0] != '=' && _stricmp(entry, "PATH=") > 0) {
      add("PATH=" + search_path_with(nullptr, adapters));
      path_added = true;
    }
    add(entry);
  }
  if (!path && !path_added)
    add("PATH=" + search_path_with(nullptr, adapters));
  block.push_back('\0');
  FreeEnvironmentStringsA(strings);
  return block;
}

// Starts "INTERPRETER /c LINE" suspended, in a job object of its own, with only
// the standard handles inherited.
bool start_in_job(const char* interpreter, const std::string& line, HANDLE job,
                  PROCESS_INFORMATION* started) {
  standard_handles handles;
  std::string command = std::string("\"") + interpreter + "\" /c " + line;
  // Without installed adapters the command gets the master's environment as it is.
  const std::vector<char> environment =
      adapters_folder().empty() ? std::vector<char>() : command_environment(adapters_folder());
  // A group of its own, so that Ctrl-C at the console reaches the master alone:
  // the master decides what ends, as on POSIX.
  if (!start_with_handles(nullptr, command, handles.of, CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP,
                          started, environment.empty() ? nullptr : environment.data()))
    return false;
  // In the job before it runs, so that everything it starts is in the job too.
  if (!AssignProcessToJobObject(job, started->hProcess)) {
    TerminateProcess(started->hProcess, STOPPED_EXIT_CODE);
    CloseHandle(started->hThread);
    CloseHandle(started->hProcess);
    return false;
  }
  ResumeThread(started->hThread);
  CloseHandle(started->hThread);
  return true;
}

// Waits for the process until it ends (WAIT_OBJECT_0), or until its time is up or
// *end_now is set (WAIT_TIMEOUT; *ran_out says which).
DWORD wait_for_process(HANDLE process, double seconds, const std::atomic<bool>* end_now,
                       bool* ran_out) {
  const DWORD limit = seconds > 0 ? static_cast<DWORD>(seconds * 1000) + 1 : INFINITE;
  if (!end_now) {
    DWORD woke = WaitForSingleObject(process, limit);
    *ran_out = woke == WAIT_TIMEOUT;
    return woke;
  }
  const ULONGLONG began = GetTickCount64();
  for (;;) {
    DWORD slice = 50;
    if (limit != INFINITE) {
      const ULONGLONG spent = GetTickCount64() - began;
      if (spent >= limit) {
        *ran_out = true;
        return WAIT_TIMEOUT;
      }
      slice = static_cast<DWORD>(std::min<ULONGLONG>(slice, limit - spent));
    }
    DWORD woke = WaitForSingleObject(process, slice);
    if (woke != WAIT_TIMEOUT)
      return woke;
    if (end_now->load())
      return WAIT_TIMEOUT;
  }
}

}  // namespace

const char* command_interpreter() {
  const char* interpreter = getenv("COMSPEC");
  return interpreter && *interpreter ? interpreter : "cmd.exe";
}

command_group* start_command(const char* interpreter, const std::string& line) {
  command_group* command = new command_group;
  command->job = CreateJobObjectA(nullptr, nullptr);
  if (command->job != nullptr)
    end_with_master(command->job);
  command->ran =
      command->job != nullptr && start_in_job(interpreter, line, command->job, &command->started);
  return command;
}

bool group_started(const command_group& command) {
  return command.ran;
}

void ask_group_to_end(const command_group& command) {
  // Console programs have no request to end that they all honour: the job is
  // ended at once, with everything in it, and its caller sees it end.
  TerminateJobObject(command.job, STOPPED_EXIT_CODE);
}

void force_group_to_end(const command_group& command) {
  TerminateJobObject(command.job, STOPPED_EXIT_CODE);
}

double group_grace_seconds() {
  return 0;
}

int wait_for_command(command_group* command, double seconds, const std::atomic<bool>* end_now,
                     bool* timed_out) {
  const HANDLE process = command->started.hProcess;
  DWORD code = 0;
  bool ran_out = false;
  DWORD woke = wait_for_process(process, seconds, end_now, &ran_out);
  if (woke == WAIT_TIMEOUT) {
    // Past its time, or asked to end: the whole job goes, as a stop ends it.
    TerminateJobObject(command->job, STOPPED_EXIT_CODE);
    woke = WaitForSingleObject(process, INFINITE);
  }
  if (timed_out)
    *timed_out = ran_out;
  const bool waited = woke == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code);
  CloseHandle(process);
  if (!waited)
    return -1;
  if (code == CMD_NOT_FOUND)
    return 127;
  return static_cast<int32_t>(code);
}

void end_command_group(command_group* command, bool) {
  // The interpreter has ended; nothing it left in its job outlives it. Windows has
  // no asking: as a stop or a time limit ends a job, at once.
  if (command->ran)
    TerminateJobObject(command->job, STOPPED_EXIT_CODE);
  if (command->job != nullptr)
    CloseHandle(command->job);
  delete command;
}

namespace {

// The parts of a list such as PATH or PATHEXT, split at ";", empty parts left out.
std::vector<std::string> parts_of(const std::string& list) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos)
      end = list.size();
    if (end > start)
      parts.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string variable(const char* name, const char* otherwise) {
  const char* value = getenv(name);
  return value ? value : otherwise;
}

}  // namespace

bool is_on_search_path(const std::string& program) {
  // cmd.exe looks in the current folder first, then along PATH, trying each ending.
  const char* path = getenv("PATH");
  std::vector<std::string> folders = parts_of(search_path_with(path, adapters_folder()));
  folders.insert(folders.begin(), ".");
  const std::vector<std::string> endings = parts_of(variable("PATHEXT", ".COM;.EXE;.BAT;.CMD"));
  for (const std::string& folder : folders) {
    for (const std::string& ending : endings) {
      const std::string candidate = folder + "\\" + program + ending;
      DWORD attributes = GetFileAttributesA(candidate.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return true;
    }
  }
  return false;
}
