#include "platform/console.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include "platform/output_buffer.h"
#include "platform/standard_output.h"

namespace {

const DWORD STANDARD_HANDLES[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

}  // namespace

void prepare_console() {
  for (int fd = 0; fd <= 2; ++fd) {
    HANDLE h = GetStdHandle(STANDARD_HANDLES[fd]);
    if (h == nullptr || h == INVALID_HANDLE_VALUE || _get_osfhandle(fd) < 0) {
      // The null device in its place, for the descriptor and for the children.
      HANDLE null_device =
          CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
      int opened = null_device == INVALID_HANDLE_VALUE
                       ? -1
                       : _open_osfhandle(reinterpret_cast<intptr_t>(null_device), _O_BINARY);
      if (opened >= 0 && opened != fd) {
        _dup2(opened, fd);
        _close(opened);
      }
      if (opened >= 0)
        SetStdHandle(STANDARD_HANDLES[fd], reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
      // Whatever is written to a console that was closed is lost.
      if (fd == 1)
        standard_output().failed = true;
    }
    // Binary mode: the system writes its own "\r\n", which text mode would make
    // "\r\r\n".
    _setmode(fd, _O_BINARY);
  }
}

namespace {

// A console shows the line only when it takes the erasing sequence.
bool takes_sequences(DWORD handle) {
  HANDLE out = GetStdHandle(handle);
  DWORD mode;
  if (!GetConsoleMode(out, &mode))
    return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
         SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

int columns_of(DWORD handle) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(handle), &info))
    return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace

bool console_is_terminal() {
  return takes_sequences(STD_OUTPUT_HANDLE);
}

bool console_error_takes_status() {
  return takes_sequences(STD_ERROR_HANDLE);
}

bool console_error_is_terminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int console_columns() {
  for (DWORD handle : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const int columns = columns_of(handle);
    if (columns > 0)
      return columns;
  }
  return 80;
}
