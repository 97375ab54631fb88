#include "cli/dispatch_command.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "cli/help.h"
#include "cli/run_options.h"
#include "master/run.h"
#include "master/slurm_run.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/stop_signals.h"
#include "remote/transfer.h"
#include "view/run_views.h"

namespace {

// What runs the commands: the system's command interpreter.
command_runner the_command_runner() {
  return [](const std::string& line, double seconds, bool* timed_out,
            const std::atomic<bool>* end_now, command_errors* errors) {
    return run_command_within(line, seconds, timed_out, end_now, errors);
  };
}

void note_transfer_stop(void* context, int signal) {
  *static_cast<std::atomic<int>*>(context) = signal;
}

int transfer_command(const char* file_name, const char* host_name) {
  // The signal that stopped the copy, or 0.
  std::atomic<int> stopped_by{0};
  // Ctrl-C ends the copy too, not only the master.
  watch_stop_signals(note_transfer_stop, &stopped_by);
  int result = transfer(file_name, host_name, the_command_runner());
  forget_stop_handler();
  int signal = stopped_by;
  return signal != 0 ? 128 + signal : result;
}

// With --slurm the places are the allocation's: as many as its tasks (up to the
// largest limit) unless --max-hosts says fewer.
bool take_allocation(run_settings* settings, std::string* error) {
  if (!prepare_slurm_run(settings->watch_hosts, &settings->allocation, error))
    return false;
  if (!settings->max_places_given) {
    const size_t tasks = settings->allocation.places.size();
    settings->max_places =
        static_cast<int>(std::min(tasks, static_cast<size_t>(LARGEST_MAX_HOSTS)));
  }
  return true;
}

}  // namespace

command_kind command_for_word(const char* word) {
  // No command word is longer than eight letters; anything near 80 is none.
  if (strlen(word) > 79)
    return command_kind::HELP;
  // Folded by hand, so the locale plays no part and bytes outside ASCII stay as they are.
  std::string upper = word;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "TRANSFER")
    return command_kind::TRANSFER;
  if (upper == "RUN")
    return command_kind::RUN;
  return command_kind::HELP;
}

int dispatch_command(int argc, char** argv) {
  if (argc < 2) {
    show_help();
    return 0;
  }
  switch (command_for_word(argv[1])) {
    case command_kind::RUN: {
      run_settings settings;
      std::string error;
      if (!parse_run_options(argc - 2, argv + 2, &settings, &error)) {
        console_write("*** ERROR in main() - " + error + " \n");
        return -1;
      }
      if (settings.slurm && !take_allocation(&settings, &error)) {
        console_write("*** ERROR in main() - " + error + " \n");
        return -1;
      }
      // The core draws no view of its own: the progress line and the report are
      // the view layer's, wired in here.
      run_views views;
      return run(the_command_runner(), settings, views_for(settings, &views));
    }
    case command_kind::TRANSFER:
      if (argc < 4) {
        console_write("*** ERROR in main() - TRANSFER needs a file name and a host name \n");
        show_help();
        return -1;
      }
      return transfer_command(argv[2], argv[3]);
    case command_kind::HELP:
      break;
  }
  show_help();
  return 0;
}
