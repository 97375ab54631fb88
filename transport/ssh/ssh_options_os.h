// What settings_from_environment (ssh_options.cpp) asks of the system, each
// system its own way (ssh_options-posix.cpp, ssh_options-win32.cpp).
#pragma once

#include "ssh/ssh_options.h"

// The private folder of the control sockets (when SHARING) and of the opening
// slots into SETTINGS, made when missing. When none can be had, TOOL says so on
// standard error and SETTINGS keep none: no sharing, no limit on openings.
void choose_private_folder(const char* tool, bool sharing, ssh_settings* settings);
