// The files of the master's own in the folder it runs in, and the rule that one
// master at a time uses that folder.
#pragma once

#include <string>
#include <vector>

#include "folder/run_files.h"
#include "platform/file_io.h"

// The five of run_files.h, the run's own files, which no job may write and no option may name.
std::vector<std::string> run_files();
// Compared as the file system compares names: on Windows "Status.txt" is status.txt.
bool is_run_file(const std::string& name);

// True when name is one of the files the master holds open for the whole run
// (the lock and the command record), which no job may read or write and TRANSFER
// may not send, by that name. A link of either kind leads to one when it has an
// identity that held_file_identities gives.
bool is_held_run_file(const std::string& name);
struct held_files {
  file_identity identities[2];
  int count = 0;  // of those there (yet)
};
held_files held_file_identities();
bool is_held_file(const held_files& held, const file_identity& identity);

// Takes the folder for this process until it ends. When another master has it, or
// the lock file cannot be made, writes the error line and returns false. Once it
// has the folder, the commands an earlier master left running are ended, with a
// line saying how many, before anything of the run is opened, when the record
// allows it (platform/command_record.h): that master is gone, on this machine,
// boot and pid namespace, and each group carries its marker. A record of another, or
// one that is no record, is left alone with a line saying so; one whose master
// still runs (a copied folder) without one. This master's own commands are
// recorded from then on. False, with the error line, when the record cannot be
// read or written.
bool claim_run_folder();
