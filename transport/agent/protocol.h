// The host agent's protocol: frames and their bodies as bytes, both ways, with
// no system call, so that the agent and the adapters' side link the same code.
// doc/adapters.md ("The host agent's protocol") gives the bytes.
//
// A frame is a 9-byte header, the body's length (4 bytes, big-endian), the kind
// (1 byte) and the request id (4 bytes, big-endian), then the body. A body is
// read only once its length is checked against MAX_FRAME_BODY, and every length
// inside a body against what is left of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t PROTOCOL_VERSION = 1;
constexpr size_t FRAME_HEADER = 9;
constexpr uint32_t MAX_FRAME_BODY = 1024 * 1024;
// The most bytes one frame of output or input carries, as either side sends them.
constexpr uint32_t DATA_CHUNK = 64 * 1024;
// The first bytes of a hello, so that a banner or a shell's words on the stream
// are not taken for one.
constexpr char HELLO_MAGIC[] = "tvag";

// Kinds below 32 go to the agent, the others come from it; HELLO and HEARTBEAT
// go both ways.
enum class frame_kind : uint8_t {
  HELLO = 1,          // version and the master; the agent answers with its own
  HEARTBEAT = 2,      // empty, id 0
  RUN = 3,            // a command line's words
  INPUT = 4,          // bytes for a command's standard input or a file being written
  INPUT_END = 5,      // no more INPUT for that id
  WRITE = 6,          // a file to write whole: its mode, size and path
  READ = 7,           // a file to read: its path
  END = 8,            // end the group of the command of that id
  TAKE_OVER = 9,      // end the agent that holds the lease named, and take it
  OUTPUT = 32,        // a command's standard output, or a file's bytes
  ERROR_OUTPUT = 33,  // a command's standard error
  EXIT = 34,          // a command's end: its exit status or its signal
  SIZE = 35,          // the size of a file being read, before its bytes
  DONE = 36,          // a file written, or read to its end
  ERROR = 37,         // a request refused or failed; id 0: the channel's
};

// What went wrong, in an ERROR frame.
enum class agent_error : uint32_t {
  BAD_VERSION = 1,      // a hello of a version the agent does not speak; it ends
  NOT_HELLO = 2,        // the first frame was no hello; it ends
  TOO_LONG = 3,         // a frame over MAX_FRAME_BODY; it ends
  UNKNOWN_KIND = 4,     // a kind it does not know; it goes on
  BAD_REQUEST = 5,      // a body that does not read as its kind's
  ID_IN_USE = 6,        // an id of a request still going on
  UNKNOWN_ID = 7,       // END for no command of that id
  CANNOT_START = 8,     // the command could not be started
  CANNOT_WRITE = 9,     // the file could not be written (errno in the frame)
  CANNOT_READ = 10,     // the file could not be read
  COUNT_MISMATCH = 11,  // a file's bytes were not the size given
  IN_USE = 12,          // the lease is held by another master (named in it)
  CANNOT_LEASE = 13,    // the lease's folder or file is not usable; it ends
};

struct frame {
  uint8_t kind = 0;  // a frame_kind, or a kind this side does not know
  uint32_t id = 0;
  std::string body;
};

enum class decode_status {
  FRAME,      // a whole frame was taken
  NEED_MORE,  // the bytes end inside a frame
  TOO_LONG,   // the header gives a body over MAX_FRAME_BODY: the stream is lost
};

// Takes one frame from the first SIZE bytes of DATA: FRAME with *USED the bytes
// it took, NEED_MORE, or TOO_LONG with *TOO_LONG_SIZE the length it gave.
decode_status decode_frame(const char* data, size_t size, frame* out, size_t* used,
                           uint32_t* too_long_size);

// Bytes as they come off a stream, taken frame by frame.
struct frame_reader {
  std::string buffer;
  size_t start = 0;  // bytes of buffer already taken
};
void feed_frames(frame_reader* reader, const char* data, size_t size);
decode_status next_frame(frame_reader* reader, frame* out, uint32_t* too_long_size);
// Bytes held that no whole frame took yet.
size_t pending_bytes(const frame_reader& reader);

// A frame's bytes; BODY up to MAX_FRAME_BODY (the caller splits data into chunks).
std::string encode_frame(frame_kind kind, uint32_t id, const std::string& body);
void append_frame(std::string* out, frame_kind kind, uint32_t id, const char* body, size_t size);

// The master, as the lease names it, and as an IN_USE error names its holder.
struct master_identity {
  std::string machine;  // the master's host name
  std::string boot;     // its boot id
  std::string pid;      // its pid, in decimal
  std::string start;    // its start time, as its machine counts it
  std::string since;    // that start as the message shows it
};

// Master to agent: the version it speaks, how often it sends heartbeats, after
// how long a silence the agent takes it for gone (0: never) and who it is. Back
// from the agent: its own version, and in place of the master its host's name
// and boot id and its own pid and start time.
struct hello_body {
  uint32_t version = PROTOCOL_VERSION;
  uint32_t heartbeat_ms = 0;
  uint32_t silence_ms = 0;
  master_identity master;
};
std::string encode_hello(const hello_body& hello);
// False unless BODY starts with the magic and holds a version; a hello of an
// other version reads (its version set) even when the rest is not this one's.
bool decode_hello_version(const std::string& body, uint32_t* version);
bool decode_hello(const std::string& body, hello_body* hello);

// RUN: the words of the command line, joined with spaces for /bin/sh -c.
std::string encode_words(const std::vector<std::string>& words);
bool decode_words(const std::string& body, std::vector<std::string>* words);
std::string command_line(const std::vector<std::string>& words);

// WRITE: the file's permission bits, its size and its path.
struct write_body {
  uint32_t mode = 0644;
  uint64_t size = 0;
  std::string path;
};
std::string encode_write(const write_body& write);
bool decode_write(const std::string& body, write_body* write);

// READ: the path alone.
std::string encode_path(const std::string& path);
bool decode_path(const std::string& body, std::string* path);

// SIZE: the size of the file being read.
std::string encode_size(uint64_t size);
bool decode_size(const std::string& body, uint64_t* size);

// EXIT: the command's exit status, or the signal that ended it.
struct exit_body {
  bool signaled = false;
  uint32_t value = 0;
};
std::string encode_exit(const exit_body& end);
bool decode_exit(const std::string& body, exit_body* end);

// ERROR: what went wrong, the system's error number (0: none) and a line for a
// person. IN_USE adds the lease's holder.
struct error_body {
  uint32_t code = 0;  // an agent_error, or one this side does not know
  uint32_t system_error = 0;
  std::string text;
  master_identity holder;  // IN_USE only
};
std::string encode_error(const error_body& error);
bool decode_error(const std::string& body, error_body* error);

// The reason an IN_USE error gives, and the adapters' line after "TOOL: HOST: ":
// "in use by another taskvane run (MACHINE pid P since SINCE)".
std::string in_use_reason(const master_identity& holder);

// TAKE_OVER: the holder the IN_USE error named, so that only that one is ended.
std::string encode_identity(const master_identity& who);
bool decode_identity(const std::string& body, master_identity* who);

// The lease file's bytes: the master the lease is for and the agent that holds
// it (its pid and start time, as /proc gives them), so that a take-over ends
// that agent and no process that came after it under its pid.
struct lease_record {
  master_identity master;
  std::string agent_pid;
  std::string agent_start;
};
std::string encode_lease(const lease_record& lease);
bool decode_lease(const std::string& bytes, lease_record* lease);
bool same_master(const master_identity& a, const master_identity& b);
