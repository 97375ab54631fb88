/*
 * Turns rcp's words into operands ready to open, stopping with 2 at the first thing it cannot
 * read.
 */
#include "ssh/rcp_command.h"

#include <cstdio>

#include "common/shown.h"
#include "ssh/home_path.h"

int read_rcp_command(const std::vector<std::string>& words, rcp_args* args,
                     std::string* source_name) {
  if (!parse_rcp_args(words, args)) {
    std::fprintf(stderr, "usage: rcp -a|-b SOURCE DESTINATION\n");
    return 2;
  }
  home_reading reading;
  if (!home_reading_here(&reading)) {
    std::fprintf(stderr, "rcp: TASKVANE_HOME is not an absolute path: %s\n",
                 shown(reading.home).c_str());
    return 2;
  }
  *source_name = local_name(args->source.path, reading);
  // The source's name was taken before this loop, which overwrites the local paths; a remote path
  // belongs to the host and stays untouched.
  for (location* side : {&args->source, &args->destination}) {
    if (side->remote)
      continue;
    // Copied because followed_prefix needs the path both before and after the rewrite.
    const std::string given = side->path;
    side->path = path_in_home(given, reading);
    side->followed = followed_prefix(given, side->path, reading);
  }
  return 0;
}
