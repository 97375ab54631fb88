// Windows test double of rcp: the same as the sh script tests/fakehosts/rcp.
//   rcp -a|-b SRC DST
//   rcp --taskvane-adapter
#include <string>

#include "fake_host.h"

namespace {

using namespace fake_host;

// The master's folder, which "/Taskvane/" names: TASKVANE_HOME, else the world's work.
std::string home(const std::string& root) {
  const char* home = std::getenv("TASKVANE_HOME");
  return home != nullptr && *home != '\0' ? home : root + "/work";
}

// The path that operand stands for, or "" after a message.
std::string map(const std::string& root, const std::string& operand, int* failed) {
  if (operand.rfind("/Taskvane/", 0) == 0)
    return home(root) + "/" + operand.substr(10);
  size_t colon = operand.find(':');
  // "c:..." is a drive letter, not a host.
  if (colon == std::string::npos || colon == 1)
    return operand;
  std::string host = operand.substr(0, colon), path = operand.substr(colon + 1);
  std::error_code error;
  if (host.empty())
    *failed = fail("rcp", operand + ": no host name");
  else if (!fs::is_directory(root + "/hosts/" + host, error))
    *failed = fail("rcp", host + ": unreachable");
  else if (fs::exists(root + "/hosts/" + host + "/refuse", error))
    *failed = fail("rcp", host + ": permission denied");
  else if (path == "/temp" || path == "/temp/")
    return root + "/hosts/" + host + "/temp";
  else if (path.rfind("/temp/", 0) == 0)
    return root + "/hosts/" + host + "/temp/" + path.substr(6);
  else
    *failed = fail("rcp", host + ":" + path + ": no such directory on the host");
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--taskvane-adapter") {
    std::fputs("taskvane-adapter 1 TASKVANE_HOME\n", stdout);
    return 0;
  }
  const std::string root = world();
  if (root.empty())
    return 2 + 0 * fail("rcp (test double)", "TASKVANE_TEST_WORLD is not set");
  log_call(root, "rcp", argc, argv);
  if (argc != 4)
    return fail("rcp", "usage: rcp -a|-b source destination");
  std::string option = argv[1];
  if (option != "-a" && option != "-b")
    return fail("rcp", "unknown option " + option);
  int failed = 0;
  std::string source = map(root, argv[2], &failed);
  if (failed)
    return failed;
  std::string target = map(root, argv[3], &failed);
  if (failed)
    return failed;
  std::error_code error;
  if (!fs::is_regular_file(source, error))
    return fail("rcp", std::string(argv[2]) + ": no such file");
  if (fs::is_directory(target, error))
    target += "/" + fs::path(source).filename().string();
  // CopyFile, not fs::copy_file: MinGW's libstdc++ refuses to replace a file.
  if (!CopyFileA(source.c_str(), target.c_str(), FALSE))
    return fail("rcp", std::string(argv[3]) + ": cannot write");
  return 0;
}
