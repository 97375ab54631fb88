/*
 * Takes the folder of the running executable as the adapters' folder, once it proves to be a
 * directory without a semicolon in its name, and appends such a folder to a search path.
 */
#include "platform/installed_adapters.h"

#include <windows.h>

#include <vector>

std::string own_folder() {
  // The buffer grows until the whole name fits.
  for (DWORD size = MAX_PATH;; size *= 2) {
    std::vector<char> name(size);
    const DWORD length = GetModuleFileNameA(nullptr, name.data(), size);
    if (length == 0)
      return "";
    // A cut name returns the full buffer size, so only a smaller length is a whole name.
    if (length < size) {
      const std::string binary(name.data(), length);
      const size_t separator = binary.find_last_of("\\/");
      return separator == std::string::npos ? "" : binary.substr(0, separator);
    }
    // Doubling from 260 ends with a last try at 33280.
    if (size >= 32768)
      return "";
  }
}

std::string installed_adapters_folder() {
  const std::string folder = own_folder();
  if (folder.empty() || folder.find(';') != std::string::npos)
    return "";
  const DWORD attributes = GetFileAttributesA(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return "";
  return folder;
}

std::string slurm_adapters_folder() {
  return "";
}

std::string search_path_with(const char* path, const std::string& folder) {
  // cmd.exe skips empty parts, so none is made.
  std::string folders = path ? path : "";
  if (folder.empty())
    return folders;
  // Both "C:\a" and "C:\a;" with "D:\b" give "C:\a;D:\b"; a null or empty path gives the folder
  // alone.
  if (!folders.empty() && folders.back() != ';')
    folders += ';';
  return folders + folder;
}
