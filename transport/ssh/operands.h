// The operands of rcp and rsh: which side of a copy is on a host, and what is kept
// off ssh's command line.
#pragma once

#include <string>
#include <vector>

// One side of a copy: a local path, or PATH on HOST (written "HOST:PATH").
struct location {
  bool remote = false;
  std::string host;  // as written, "user@" included
  std::string path;
  // Local: the leading bytes of path that name a folder the command line chose
  // (the run's folder, or the folder of an absolute path), opened as it stands;
  // the parts after it are never followed through a link.
  size_t followed = 0;
};

struct rcp_args {
  location source;
  location destination;
};

struct rsh_args {
  std::string host;
  std::vector<std::string> command;  // one or more words
};

// "HOST:PATH" names a host when the colon comes before any slash, as scp reads it;
// a path that begins with "/" is always local. An empty PATH is the home folder.
location parse_location(const std::string& operand);

// True for "-a|-b SOURCE DESTINATION" where no operand is empty or begins with "-",
// and no host part does either.
bool parse_rcp_args(const std::vector<std::string>& args, rcp_args* out);

// True for "HOST COMMAND..." where HOST is not empty and does not begin with "-".
bool parse_rsh_args(const std::vector<std::string>& args, rsh_args* out);

// The last part of PATH ("a.in" for "data/a.in"); empty when PATH ends with "/".
std::string base_name(const std::string& path);
