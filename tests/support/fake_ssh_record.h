// What the adapters' tests read back after running rcp or rsh against the fake
// ssh (tests/fakehosts/*/fake_ssh.cpp): the argument vector it recorded, and the
// temporary files a copy may have left.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fake_ssh_record {

// The words of a record in which each word ends with a NUL byte.
inline std::vector<std::string> words(const std::string& nul_ended) {
  std::vector<std::string> out;
  size_t start = 0, end;
  while ((end = nul_ended.find('\0', start)) != std::string::npos) {
    out.push_back(nul_ended.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// What a failed copy may leave behind: ".NAME.rcp..." beside its target.
inline std::vector<std::string> temporary_files(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.path().filename().string().find(".rcp") != std::string::npos)
      found.push_back(entry.path().string());
  return found;
}

}  // namespace fake_ssh_record
