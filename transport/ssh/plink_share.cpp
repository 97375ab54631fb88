// The name's files, the waits for its holder and the holder's lingering, alike on
// every system; the locks, the files and the processes are the system's
// (plink_share_os.h).
#include "ssh/plink_share.h"

#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/descriptor.h"
#include "ssh/local_file.h"
#include "ssh/opening.h"
#include "ssh/plink.h"
#include "ssh/plink_session.h"
#include "ssh/plink_share_os.h"
#include "ssh/ssh_process.h"

namespace {

constexpr long POLL_MS = 200;
// plink's verbose lines before it logs in; only the last ones are kept.
constexpr size_t KEEP_TEXT = size_t{8} * 1024;

std::string base_path(const ssh_settings& settings, const std::string& host) {
  return settings.control_dir + share_folder_separator() + "plink-" +
         control_socket_name("plink", host);
}

// The holder's pid in BASE.up, written once it has logged in; 0 when none.
long upstream_pid(const std::string& base) {
  const int fd = open_state_file(base + ".up");
  if (fd < 0)
    return 0;
  char text[32] = {};
  const long n = read_some(fd, text, sizeof text - 1);
  close_descriptor(fd);
  if (n <= 0)
    return 0;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return pid > 0 && *end == '\n' ? pid : 0;
}

// A holder that has logged in and still runs.
bool upstream_ready(const std::string& base) {
  const long pid = upstream_pid(base);
  return pid > 0 && process_runs(pid);
}

// Starts the holder with CLAIM (closed here) and reads its standard error to its
// end: nothing once it has logged in, plink's words when it gave up.
bool start_upstream(const ssh_settings& settings, const std::string& host, const std::string& base,
                    int claim, std::string* text) {
  // The login takes an opening slot, as any other.
  const int slot = take_opening_slot(settings.slot_dir, opening_destination(settings, host),
                                     settings.opening, slot_wait_seconds(settings));
  const int err = start_holder(host, &claim);
  if (err < 0) {
    close_descriptor(claim);
    release_opening_slot(slot);
    return false;
  }
  held_stderr held;
  drain_stderr(err, &held);
  close_descriptor(err);
  release_opening_slot(slot);
  *text = held.text;
  const bool ready = upstream_ready(base);
  close_descriptor(claim);
  return ready;
}

// BASE + SUFFIX holding TEXT, whole or not at all.
void write_state(const std::string& base, const char* suffix, const std::string& text) {
  const std::string path = base + suffix;
  const std::string temporary = path + ".new";
  const int fd = create_state_file(temporary);
  if (fd < 0)
    return;
  const bool written = write_all(fd, text.data(), text.size());
  close_descriptor(fd);
  if (!written || !rename_state_file(temporary, path))
    remove_state_file(temporary);
}

// What the holder's plink said when it gave up, in BASE.failed: the commands that
// waited for it fail with it rather than each trying again in turn.
bool read_failed(const std::string& base, std::string* text) {
  const int fd = open_state_file(base + ".failed");
  if (fd < 0)
    return false;
  held_stderr held;
  drain_stderr(fd, &held);
  close_descriptor(fd);
  *text = held.text;
  // Nothing said: the holder could not start plink, and the command goes without.
  return !text->empty();
}

// Removes BASE.up when it is this holder's.
void remove_up_file(const std::string& base) {
  if (upstream_pid(base) == own_process_id())
    remove_state_file(base + ".up");
}

void keep_tail(std::string* text) {
  if (text->size() > 2 * KEEP_TEXT)
    text->erase(0, text->size() - KEEP_TEXT);
}

// Reads the holder plink's standard error until it has logged in (true), ended or
// run out of UNTIL (false; TEXT then ends with why).
bool wait_for_login(const ssh_child& plink, double until, std::string* text) {
  std::string line;
  char buffer[4096];
  for (;;) {
    const long left_ms = static_cast<long>((until - monotonic_now()) * 1000);
    if (left_ms <= 0) {
      *text += "\nFATAL ERROR: Connection timed out\n";
      return false;
    }
    const long n = read_plink_stderr(plink, buffer, sizeof buffer, left_ms);
    if (n < 0)
      return false;
    for (long i = 0; i < n; ++i) {
      if (buffer[i] != '\n') {
        line += buffer[i];
        continue;
      }
      *text += line;
      *text += '\n';
      keep_tail(text);
      if (upstream_logged_in(line))
        return true;
      line.clear();
    }
  }
}

void end_plink(const ssh_child& plink) {
  tell_plink_to_end(plink);
  close_descriptor(plink.err_fd);
  wait_child(plink.process);
}

// The command's shared lock on BASE.use; false when the file cannot be had.
bool hold_use(const std::string& base, upstream_use* use) {
  use->fd = open_lock_file(base + ".use");
  if (use->fd < 0)
    return false;
  lock_shared(use->fd);
  return true;
}

}  // namespace

bool use_upstream(ssh_settings* settings, const std::string& host, upstream_use* use,
                  std::string* failure) {
  if (settings->client != ssh_client::PLINK || settings->control_dir.empty())
    return true;
  const std::string base = base_path(*settings, host);
  if (!hold_use(base, use))
    return true;
  // As long as a command waits for another's ControlMaster (ssh_options.h).
  const double end = monotonic_now() + slot_wait_seconds(*settings) + open_limit_seconds(*settings);
  bool waited = false;  // for a holder that another command started
  for (;;) {
    if (upstream_ready(base)) {
      settings->upstream = true;
      return true;
    }
    const int claim = open_lock_file(base + ".claim");
    const bool claimed = claim >= 0 && try_lock_exclusive(claim);
    if (claimed && waited && read_failed(base, failure)) {
      close_descriptor(claim);
      return false;
    }
    if (claimed) {
      // No holder runs and none starts: this command's is the name's.
      remove_state_file(base + ".up");
      remove_state_file(base + ".failed");
      if (start_upstream(*settings, host, base, claim, failure)) {
        settings->upstream = true;
        return true;
      }
      return failure->empty();
    }
    close_descriptor(claim);
    waited = true;
    if (monotonic_now() >= end)
      return true;
    pause_ms(10);
  }
}

void join_upstream(ssh_settings* settings, const std::string& host, upstream_use* use) {
  if (settings->client != ssh_client::PLINK || settings->control_dir.empty())
    return;
  const std::string base = base_path(*settings, host);
  if (hold_use(base, use))
    settings->upstream = upstream_ready(base);
}

int run_upstream(const std::string& host) {
  ssh_settings settings;
  if (!settings_from_environment("rsh", &settings) || settings.control_dir.empty() ||
      !holder_keeps_claim())
    return 2;
  const std::string base = base_path(settings, host);
  const int use = open_lock_file(base + ".use");
  const int null_out = open_null_device(true);
  ssh_child plink;
  if (use < 0 || null_out < 0 ||
      !start_child(upstream_argv(host, saved_session_port(host)), INHERIT, null_out, &plink))
    return 2;
  close_descriptor(null_out);
  pass_stops_to(plink);
  std::string text;
  if (!wait_for_login(plink, monotonic_now() + open_limit_seconds(settings), &text)) {
    end_plink(plink);
    write_state(base, ".failed", text);
    write_all(2, text.data(), text.size());
    return 1;
  }
  write_state(base, ".up", std::to_string(own_process_id()) + "\n");
  // The starter reads to the end of this: the login is done.
  end_holder_stderr();
  double idle_since = -1;
  for (;;) {
    // plink's own lines go nowhere now; its end is the connection's.
    if (!plink_runs_after(plink, POLL_MS))
      break;
    if (!try_lock_exclusive(use)) {
      idle_since = -1;
      continue;
    }
    const double now = monotonic_now();
    if (idle_since < 0)
      idle_since = now;
    if (now - idle_since >= UPSTREAM_LINGER_SECONDS) {
      // Still holding the use file: a command that comes now waits, then finds no
      // upstream and starts the next.
      remove_up_file(base);
      end_plink(plink);
      return 0;
    }
    unlock_file(use);
  }
  remove_up_file(base);
  close_descriptor(plink.err_fd);
  return wait_child(plink.process) == 0 ? 0 : 1;
}
