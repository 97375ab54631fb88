// What the reader of the commands' standard error (error_pipes.cpp) asks of the
// system, each system its own way (error_pipes-posix.cpp, error_pipes-win32.cpp):
// pipes whose master's end never waits, reads of what they hold, and a wait for
// something to read that a wake cuts short. Which pipe a command gets, and what
// becomes of what it writes, are error_pipes.cpp's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One end of a pipe: a descriptor on POSIX, a HANDLE on Windows; NO_END for none.
constexpr intptr_t NO_END = -1;

// Makes a pipe whose read end never waits; neither end is inherited by a command
// (close-on-exec, or no inheritable handle). False when none could be made.
bool open_pipe(intptr_t* read_end, intptr_t* write_end);
// A copy of a write end, inherited as the original is; NO_END when none was made.
intptr_t copy_of_write_end(intptr_t write_end);
void close_end(intptr_t end);

// Reads what the pipe holds, up to SIZE bytes: the count, 0 when nothing is there
// now, -1 once every writer has closed it (or the read failed: the same to us).
long read_pipe(intptr_t read_end, char* into, size_t size);

// How many pipes may be open at once, toward WANTED: on POSIX room is made among
// the open descriptors, keeping some for the master's own files.
size_t room_for_pipes(int wanted);

// Whether a command's adapter may say that it was stopped by signal: not on
// Windows, where the master ends a command's job at once.
bool commands_say_their_stops();

// Cuts wait_for_pipes short: a pipe added or ended, or the stop.
struct pipe_wake;
pipe_wake* open_wake();  // nullptr when none could be made
void wake_up(pipe_wake* wake);
void close_wake(pipe_wake* wake);

// Waits until one of the read ends ENDS may have something to read (NO_END: that
// pipe is closed), the wake comes, or the monotonic time DUE (below 0: no time),
// and sets (*ready)[i] for each end to read now. MORE_MAY_BE_THERE: the last reads
// found something, so that there may be more at once. False when it cannot wait.
bool wait_for_pipes(pipe_wake* wake, const std::vector<intptr_t>& ends, double due,
                    bool more_may_be_there, std::vector<bool>* ready);
