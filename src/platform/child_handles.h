// Windows only: starting a process that inherits the standard handles it is given
// and no other handle of ours, as the master starts its commands and the SSH
// adapters start ssh.exe.
#pragma once

#include <windows.h>

#include <string>

// An inheritable copy of H for one child; nullptr when H is none or cannot be
// copied.
HANDLE inheritable_copy(HANDLE h);

// CreateProcessA of PROGRAM (nullptr: the first word of LINE) with FLAGS, its
// standard input, output and error the handles of STANDARD (nullptr: none), which
// are the only handles it inherits, and the environment block ENVIRONMENT
// (nullptr: ours). False when it was not started.
bool start_with_handles(const char* program, std::string line, const HANDLE (&standard)[3],
                        DWORD flags, PROCESS_INFORMATION* started,
                        const char* environment = nullptr);

// start_with_handles of this same program with LINE, with no console and in a process
// group of its own, out of the caller's job object where the job lets it, else in
// it: the adapters' helpers that outlive the command. False when it was not
// started.
bool start_own_program(const std::string& line, const HANDLE (&standard)[3],
                       PROCESS_INFORMATION* started);
