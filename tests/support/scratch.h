// A throw-away folder for one test, in the system's temporary folder, on every
// system the tests run on.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace scratch {

// Creates a new folder named PREFIX and a random suffix; returns its path, or ""
// when none could be made.
inline std::string make_folder(const std::string& prefix) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error)
    return "";
  std::random_device seed;
  std::mt19937_64 pick(seed());
  for (int tries = 0; tries < 100; ++tries) {
    fs::path candidate = base / (prefix + std::to_string(pick() % 1000000000u));
    if (fs::create_directory(candidate, error))
      return candidate.string();
  }
  return "";
}

}  // namespace scratch
