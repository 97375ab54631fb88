#include "platform/child_handles.h"

#include <vector>

HANDLE inheritable_copy(HANDLE h) {
  HANDLE copy = nullptr;
  // The zero access mask is ignored because of DUPLICATE_SAME_ACCESS; TRUE is what makes the copy
  // inheritable. The caller has to close it.
  if (h == nullptr || h == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

bool start_with_handles(const char* program, std::string line, const HANDLE (&standard)[3],
                        DWORD flags, PROCESS_INFORMATION* started, const char* environment) {
  std::vector<HANDLE> listed;
  for (HANDLE h : standard)
    if (h != nullptr)
      listed.push_back(h);
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size))
    return false;
  // The list names what is inherited; with nothing to name, nothing is.
  bool inherit = !listed.empty();
  if (inherit &&
      !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, listed.data(),
                                 listed.size() * sizeof(HANDLE), nullptr, nullptr)) {
    DeleteProcThreadAttributeList(attributes);
    return false;
  }
  STARTUPINFOEXA info = {};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = standard[0];
  info.StartupInfo.hStdOutput = standard[1];
  info.StartupInfo.hStdError = standard[2];
  info.lpAttributeList = attributes;
  BOOL made = CreateProcessA(program, line.data(), nullptr, nullptr, inherit,
                             flags | EXTENDED_STARTUPINFO_PRESENT, const_cast<char*>(environment),
                             nullptr, &info.StartupInfo, started);
  DeleteProcThreadAttributeList(attributes);
  return made != 0;
}

bool start_own_program(const std::string& line, const HANDLE (&standard)[3],
                       PROCESS_INFORMATION* started) {
  char program[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
  if (length == 0 || length >= sizeof program)
    return false;
  // No console at all: given a hidden one (CREATE_NO_WINDOW), Wine starts a console
  // host that inherits the helper's handles, the starter's pipe among them, which
  // then stays open for as long as the helper runs.
  const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  return start_with_handles(program, line, standard, flags | CREATE_BREAKAWAY_FROM_JOB, started) ||
         start_with_handles(program, line, standard, flags, started);
}
