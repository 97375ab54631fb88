// The bookkeeping of the running commands, alike on every system; starting,
// signalling and waiting are the system's (process_os.h).
#include "platform/process.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/current_folder.h"
#include "platform/error_pipes.h"
#include "platform/installed_adapters.h"
#include "platform/output_buffer.h"
#include "platform/process_os.h"

namespace {

// The groups of the commands under way. Commands start outside the lock, so that
// starts from many threads do not wait for each other; a start is counted under
// the lock first, and its group registered under it after, so a stop sees every
// start either as a group to end or as one still to come, which ends its group
// itself when it finds the stop. A group is told to end only under the lock,
// while it is registered: its owner lets go of it once it has left.
struct command_registry {
  std::mutex lock;
  std::vector<command_group*> groups;
  int starting = 0;  // starts under way, their groups not yet registered
  bool stopping = false;
};

command_registry& commands() {
  // Never destroyed: the signal watcher may still stop commands while the process
  // exits.
  static command_registry* all = new command_registry;
  return *all;
}

int run_command_in(const char* interpreter, const std::string& line, double seconds,
                   bool* timed_out, const std::atomic<bool>* end_now = nullptr,
                   std::string* output = nullptr, command_errors* errors = nullptr) {
  flush_all_output();

  command_registry& all = commands();
  {
    std::lock_guard<std::mutex> hold(all.lock);
    if (all.stopping)
      return -1;
    ++all.starting;
  }
  command_group* group = start_command(interpreter, line, output != nullptr, errors);
  const bool started = group_started(*group);
  {
    std::lock_guard<std::mutex> hold(all.lock);
    --all.starting;
    if (started) {
      all.groups.push_back(group);
      // A stop came while it started and could not tell it to end: it is told
      // now, before the stop can see no start left, and ends below as the stop's do.
      if (all.stopping)
        ask_group_to_end(*group);
    }
  }
  if (!started) {
    end_command_group(group, false);
    return -1;
  }

  const int status = wait_for_command(group, seconds, end_now, timed_out);
  if (output)
    *output = captured_output(group);

  bool stopping;
  {
    std::lock_guard<std::mutex> hold(all.lock);
    all.groups.erase(std::remove(all.groups.begin(), all.groups.end(), group), all.groups.end());
    stopping = all.stopping;
  }
  end_command_group(group, stopping);
  return status;
}

}  // namespace

const std::string& adapters_folder() {
  static const std::string folder = installed_adapters_folder();
  return folder;
}

const std::string& home_entry() {
  static const std::string entry = [] {
    std::string folder;
    return current_folder(&folder) ? std::string(HOME_VARIABLE) + "=" + folder : std::string();
  }();
  return entry;
}

int run_command_with(const char* interpreter, const std::string& line) {
  return run_command_in(interpreter, line, 0, nullptr);
}

int run_command(const std::string& line) {
  return run_command_in(command_interpreter(), line, 0, nullptr);
}

int run_command_within(const std::string& line, double seconds, bool* timed_out) {
  return run_command_in(command_interpreter(), line, seconds, timed_out);
}

int run_command_within(const std::string& line, double seconds, bool* timed_out,
                       const std::atomic<bool>* end_now, command_errors* errors) {
  return run_command_in(command_interpreter(), line, seconds, timed_out, end_now, nullptr, errors);
}

int run_command_for_output(const std::string& line, double seconds, std::string* output) {
  output->clear();
  bool timed_out = false;
  return run_command_in(command_interpreter(), line, seconds, &timed_out, nullptr, output);
}

void stop_all_commands() {
  command_registry& all = commands();
  note_all_commands_stopped();
  {
    std::lock_guard<std::mutex> hold(all.lock);
    all.stopping = true;
    for (const command_group* group : all.groups)
      ask_group_to_end(*group);
  }

  // A grace to end cleanly; then whatever of those groups is still there is forced.
  // Starts still under way are waited for: they end their groups themselves.
  const double grace_ms = group_grace_seconds() * 1000;
  for (int waited_ms = 0;; waited_ms += 20) {
    {
      std::lock_guard<std::mutex> hold(all.lock);
      if (all.groups.empty() && all.starting == 0)
        return;
      if (waited_ms >= grace_ms && all.starting == 0) {
        for (const command_group* group : all.groups)
          force_group_to_end(*group);
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void allow_commands_again() {
  command_registry& all = commands();
  std::lock_guard<std::mutex> hold(all.lock);
  all.stopping = false;
}
