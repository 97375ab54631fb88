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
#include "platform/current_folder.h"
#include "platform/error_pipes.h"
#include "platform/installed_adapters.h"
#include "platform/process_os.h"

struct command_group {
  HANDLE job = nullptr;
  PROCESS_INFORMATION started = {};  // hProcess: the interpreter, until it is waited for
  bool ran = false;
  HANDLE output = nullptr;  // the read end of its standard output's pipe, when captured
  std::shared_ptr<error_pipe> errors;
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
// inherits them (the handle list names them, nothing else is inherited). Standard
// error is `error` when it is not nullptr.
struct standard_handles {
  HANDLE of[3] = {nullptr, nullptr, nullptr};

  // OUTPUT: the command's standard output, with the null device as its input, when
  // not the master's; ERROR: its standard error, when not the master's.
  standard_handles(HANDLE output, HANDLE error) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    // A command in the background may not read the operator's console.
    if (output != nullptr || is_console(input)) {
      SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
      of[0] = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
      if (of[0] == INVALID_HANDLE_VALUE)
        of[0] = nullptr;
    } else {
      of[0] = inheritable_copy(input);
    }
    of[1] = inheritable_copy(output != nullptr ? output : GetStdHandle(STD_OUTPUT_HANDLE));
    of[2] = inheritable_copy(error != nullptr ? error : GetStdHandle(STD_ERROR_HANDLE));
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

// True when ENTRY sets the variable NAME, in any case of its letters.
bool sets(const char* entry, const char* name) {
  const size_t length = std::strlen(name);
  return _strnicmp(entry, name, length) == 0 && entry[length] == '=';
}

// Puts ENTRY ("NAME=VALUE") before the first variable that sorts after it, as
// Windows keeps them; names such as "=C:" come first and are no variables of the
// user's.
void insert_in_order(std::vector<std::string>* entries, const std::string& entry) {
  const std::string name = entry.substr(0, entry.find('=') + 1);
  auto at = std::find_if(entries->begin(), entries->end(), [&name](const std::string& e) {
    return e[0] != '=' && _stricmp(e.c_str(), name.c_str()) > 0;
  });
  entries->insert(at, entry);
}

// The master's environment block with ADAPTERS (when there are any) last on PATH
// and the master's folder in HOME_VARIABLE (home_entry), the variables in their
// order.
std::vector<char> command_environment(const std::string& adapters) {
  std::vector<char> block;
  char* strings = GetEnvironmentStringsA();
  if (strings == nullptr)
    return block;
  const char* path = nullptr;
  for (const char* entry = strings; *entry != '\0'; entry += std::strlen(entry) + 1)
    if (sets(entry, "PATH"))
      path = entry;
  std::vector<std::string> entries;
  for (const char* entry = strings; *entry != '\0'; entry += std::strlen(entry) + 1) {
    // One PATH goes on, the one getenv would give; a master started by another
    // one must not pass on that one's folder.
    if ((sets(entry, "PATH") && entry != path) || sets(entry, HOME_VARIABLE))
      continue;
    if (entry == path && !adapters.empty())
      entries.push_back(std::string(entry, 5) + search_path_with(entry + 5, adapters));
    else
      entries.push_back(entry);
  }
  FreeEnvironmentStringsA(strings);
  if (!path && !adapters.empty())
    insert_in_order(&entries, "PATH=" + search_path_with(nullptr, adapters));
  if (!home_entry().empty())
    insert_in_order(&entries, home_entry());
  for (const std::string& entry : entries)
    block.insert(block.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
  block.push_back('\0');
  return block;
}

// Starts "INTERPRETER /c LINE" suspended, in a job object of its own, with only
// the standard handles inherited (OUTPUT and ERROR, when given, as standard output
// and standard error).
bool start_in_job(const char* interpreter, const std::string& line, HANDLE job, HANDLE output,
                  HANDLE error, PROCESS_INFORMATION* started) {
  standard_handles handles(output, error);
  std::string command = std::string("\"") + interpreter + "\" /c " + line;
  const std::vector<char> environment = command_environment(adapters_folder());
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

command_group* start_command(const char* interpreter, const std::string& line, bool capture,
                             command_errors* errors) {
  command_group* command = new command_group;
  HANDLE output = nullptr;
  if (capture && !CreatePipe(&command->output, &output, nullptr, 4096))
    return command;
  command->job = CreateJobObjectA(nullptr, nullptr);
  if (command->job != nullptr)
    end_with_master(command->job);
  intptr_t error_end = 0;
  command->errors = open_error_pipe(&error_end, errors);
  const HANDLE error = command->errors ? reinterpret_cast<HANDLE>(error_end) : nullptr;
  command->ran = command->job != nullptr &&
                 start_in_job(interpreter, line, command->job, output, error, &command->started);
  if (output != nullptr)
    CloseHandle(output);
  if (error != nullptr)
    CloseHandle(error);
  return command;
}

std::string captured_output(command_group* command) {
  // Only what the pipe holds: what the command left running may hold it open.
  std::string bytes;
  DWORD held = 0;
  if (command->output == nullptr ||
      !PeekNamedPipe(command->output, nullptr, 0, nullptr, &held, nullptr) || held == 0)
    return bytes;
  bytes.resize(held);
  DWORD got = 0;
  if (!ReadFile(command->output, &bytes[0], held, &got, nullptr))
    got = 0;
  bytes.resize(got);
  return bytes;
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
  if (command->output != nullptr)
    CloseHandle(command->output);
  end_error_pipe(command->errors);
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
