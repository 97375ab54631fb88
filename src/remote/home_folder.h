// The commands name the master's files as "/Taskvane/NAME"; run elsewhere, the
// master's files are read there only through an rcp that takes "/Taskvane/" as the
// master's folder (TASKVANE_HOME), which this checks before RUN or TRANSFER opens
// anything.
#pragma once

#include <string>

// The probe's command line, and the one answer that says rcp honours TASKVANE_HOME.
constexpr char ADAPTER_PROBE_LINE[] = "rcp --taskvane-adapter";
constexpr char ADAPTER_PROBE_ANSWER[] = "taskvane-adapter 1 TASKVANE_HOME";

// Whether OUTPUT, with STATUS, is that answer: the one line, ended by LF, CR LF or
// nothing, and 0.
bool honours_home(int status, const std::string& output);

// True when the commands read the current folder's files: it is /Taskvane, or the
// rcp the commands find answers the probe. Otherwise writes the error line and
// returns false; so also on Windows for a folder cmd.exe cannot run in.
bool commands_read_current_folder();
