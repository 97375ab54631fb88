// Where taskvane finds the rcp and rsh it was installed with: on POSIX in
// ../libexec/taskvane beside its own binary (bin/ and libexec/ of one prefix, as
// `cmake --install` and the Debian package lay them out), on Windows beside
// taskvane.exe (the zip's one folder, an install's bin/). The folder goes last on
// the PATH of every command, so that a PATH with an rcp and rsh of its own wins.
#pragma once

#include <string>

// The folder of the running binary, links resolved, without a separator at its
// end; "" when the system cannot tell.
std::string own_folder();

// The installed adapters' folder when it is there and can stand on a PATH (it
// holds no list separator); "" otherwise.
std::string installed_adapters_folder();

// The Slurm adapters' folder: the one TASKVANE_SLURM_ADAPTERS names (for the
// tests and a build tree, whose adapters are not installed), else slurm/ in the
// installed adapters' folder; "" unless it holds an rcp and an rsh the user may
// run and can stand on a PATH. Always "" on Windows.
std::string slurm_adapters_folder();

// The folders searched for a command, PATH's value (nullptr: PATH unset) with
// FOLDER, unless "", as the last one. On POSIX an unset PATH stands for sh's
// default folders, and an empty one for the current folder, which both stay
// searched first.
std::string search_path_with(const char* path, const std::string& folder);
