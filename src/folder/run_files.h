// The names of the master's own files in the folder it runs in.
#pragma once

constexpr char JOB_LIST_FILE[] = "joblist.txt";
constexpr char HOST_LIST_FILE[] = "hostlist.txt";
constexpr char STATUS_FILE[] = "status.txt";
// Held locked by the master that uses the folder; left in place afterwards.
constexpr char FOLDER_LOCK_FILE[] = "taskvane.lock";
// The process groups of the running commands of the master that has the folder
// (platform/command_record.h); left in place afterwards.
constexpr char COMMAND_RECORD_FILE[] = "taskvane.commands";
