// The command line that every rcp adapter takes (rcp -a|-b SOURCE DESTINATION),
// read once for the SSH and the Slurm adapters alike: the operands parsed, and the
// local sides read through TASKVANE_HOME (home_path.h).
#pragma once

#include <string>
#include <vector>

#include "ssh/operands.h"

// Fills ARGS from WORDS (argv after the program's name), each local path read as
// the copy opens it, and SOURCE_NAME with the source's last part as given. 0, or 2
// after the usage or the TASKVANE_HOME line on standard error.
int read_rcp_command(const std::vector<std::string>& words, rcp_args* args,
                     std::string* source_name);
