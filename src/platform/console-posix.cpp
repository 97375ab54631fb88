#include "platform/console.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/output_buffer.h"
#include "platform/standard_output.h"

void prepare_console() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      // open() takes the lowest free descriptor: the one that was closed.
      int opened = ::open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd)
        ::close(opened);
      // Whatever is written to a console that was closed is lost.
      if (fd == STDOUT_FILENO)
        standard_output().failed = true;
    }
  }
  // Commands get the default back when they start (see run_command).
  signal(SIGPIPE, SIG_IGN);
}

bool console_is_terminal() {
  return isatty(STDOUT_FILENO) == 1;
}

bool console_error_is_terminal() {
  return isatty(STDERR_FILENO) == 1;
}

bool console_error_takes_status() {
  return console_error_is_terminal();
}

int console_columns() {
  struct winsize size = {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  return 80;
}
