// The files of the master's own in the folder it runs in, and the rule that one
// master at a time uses that folder.
#pragma once

#include <string>
#include <vector>

#include "platform/file_io.h"

constexpr char JOB_LIST_FILE[] = "joblist.txt";
constexpr char HOST_LIST_FILE[] = "hostlist.txt";
constexpr char STATUS_FILE[] = "status.txt";
// Held locked by the master that uses the folder; left in place afterwards.
constexpr char FOLDER_LOCK_FILE[] = "taskvane.lock";
// The process groups of the running commands of the master that has the folder
// (platform/command_record.h); left in place afterwards.
constexpr char COMMAND_RECORD_FILE[] = "taskvane.commands";

// The five above, the run's own files, which no job may write and no option may name.
std::vector<std::string> run_files();
// Compared as the file system compares names: on Windows "Status.txt" is status.txt.
bool is_run_file(const std::string& name);

// True when name is one of the files the master holds open for the whole run,
// which no job may read or write, by that name. A link of either kind leads to
// it when it has the identity folder_lock_identity gives.
bool is_held_run_file(const std::string& name);
// False when the lock file is not there (yet).
bool folder_lock_identity(file_identity* identity);

// Takes the folder for this process until it ends. When another master has it, or
// the lock file cannot be made, writes the error line and returns false. Once it
// has the folder, an earlier master is surely gone: the commands it left running
// are ended, with a line saying how many, before anything of the run is opened,
// and this master's own are recorded from then on. False, with the error line,
// when the record cannot be read or written.
bool claim_run_folder();
