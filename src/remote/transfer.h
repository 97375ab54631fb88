// TRANSFER: copies one file of the home directory to one host's /temp/.
#pragma once

#include <string>

#include "remote/command_runner.h"

// Returns 1 when the copy succeeded, -1 when it failed or was refused.
int transfer(const std::string& file_name, const std::string& host_name,
             const command_runner& runner);
