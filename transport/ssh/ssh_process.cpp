// What starting ssh means alike on every system: holding its standard error and
// saying, once it has ended, why a host could not be used.
#include "ssh/ssh_process.h"

#include "common/shown.h"
#include "platform/descriptor.h"
#include "ssh/ssh_reason.h"

namespace {

// How much of ssh's standard error is held before older lines are passed on, and
// how much of its tail is always kept for the failure line.
constexpr size_t HOLD_LIMIT = size_t{64} * 1024;
constexpr size_t KEEP_TAIL = size_t{8} * 1024;

}  // namespace

void hold_stderr(held_stderr* held, const char* bytes, size_t n) {
  held->text.append(bytes, n);
  if (held->text.size() <= HOLD_LIMIT)
    return;
  size_t cut = held->text.rfind('\n', held->text.size() - KEEP_TAIL);
  if (cut == std::string::npos)
    cut = held->text.size() - KEEP_TAIL - 1;  // one endless line: pass on its head
  write_all(2, held->text.data(), cut + 1);
  held->text.erase(0, cut + 1);
}

void drain_stderr(int fd, held_stderr* held) {
  char buffer[4096];
  long n;
  while ((n = read_some(fd, buffer, sizeof buffer)) > 0)
    hold_stderr(held, buffer, static_cast<size_t>(n));
}

int report_ssh_end(const char* tool, const std::string& host, int status, const held_stderr& held) {
  const int signal_number = stop_signal();
  if (status == 255 && signal_number != 0) {
    // Told to stop, ssh says nothing: the reason is ours, and what the held text
    // says is the command's own, passed on as it is.
    std::string line = std::string(tool) + ": " + shown(host) + ": stopped by signal " +
                       std::to_string(signal_number) + "\n";
    write_all(2, held.text.data(), held.text.size());
    write_all(2, line.data(), line.size());
  } else if (status == 255) {
    std::string line = failure_line(tool, host, held.text);
    write_all(2, line.data(), line.size());
  } else {
    write_all(2, held.text.data(), held.text.size());
  }
  return status;
}

int report_client_end(const ssh_settings& settings, const char* tool, const std::string& host,
                      int status, host_side side, const held_stderr& held) {
  if (settings.client != ssh_client::PLINK)
    return report_ssh_end(tool, host, status, held);
  if (status != 0 && stop_signal() != 0)
    return report_ssh_end(tool, host, 255, held);
  if (!plink_gave_up(status, side, held.text))
    return report_ssh_end(tool, host, status, held);
  std::string line = plink_failure_line(tool, host, held.text);
  write_all(2, line.data(), line.size());
  return 255;
}
