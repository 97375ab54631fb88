// Paths of the build machine as a Windows program under Wine names them.
#pragma once

#include <string>

namespace scratch {

// Under Wine, "/" is drive Z:, and the separator is "\".
inline std::string native(std::string path) {
  if (!path.empty() && path[0] == '/')
    path = "Z:" + path;
  for (char& c : path)
    if (c == '/')
      c = '\\';
  return path;
}

}  // namespace scratch
