// The master names its files "/Taskvane/NAME" on every command line, and tells its
// commands in TASKVANE_HOME which folder that is; rcp reads a local path beginning
// with "/Taskvane/" as that folder's. It says so to the master's probe.
#pragma once

#include <string>

constexpr char HOME_OPTION[] = "--taskvane-adapter";
// The line rcp answers HOME_OPTION with: it reads TASKVANE_HOME.
constexpr char HOME_ANSWER[] = "taskvane-adapter 1 TASKVANE_HOME\n";

// How local paths are read.
struct home_reading {
  std::string home;      // TASKVANE_HOME, absolute; "": paths stand as they are
  bool windows = false;  // the forms of Windows' paths
  std::string drive;     // on Windows, the current drive ("C:")
};

// Whether VALUE can be a home: an absolute path, on Windows with a drive
// ("C:\...", "C:/...") or UNC ("\\server\share...").
bool is_absolute_home(const std::string& value, bool windows);

// PATH as the copy opens it: one beginning "/Taskvane/" is READING.home's file of
// the rest. On Windows "\Taskvane\" too, either separator, in any case, with or
// without the current drive before it.
std::string path_in_home(const std::string& path, const home_reading& reading);

// How many leading bytes of MAPPED (path_in_home of GIVEN) name a folder that the
// copy opens as it stands, links and all: the home folder (or "/Taskvane/") of a
// path in it, the folder of any other absolute path; 0 for a relative path, all of
// whose folders are the run's own. Below that prefix no link is followed.
size_t followed_prefix(const std::string& given, const std::string& mapped,
                       const home_reading& reading);

// The last part of a local PATH as the command line gave it, the name a copy
// takes: after the last "/", on Windows also "\".
std::string local_name(const std::string& path, const home_reading& reading);

// The reading of this process: TASKVANE_HOME (unset or empty: none) and this
// system's forms. False when TASKVANE_HOME is set to a path that is not absolute.
bool home_reading_here(home_reading* reading);
