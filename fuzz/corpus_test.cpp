// Runs every file of a kept corpus folder through its fuzz check, without
// libFuzzer, so that every build (gcc too) re-checks what the fuzzing found.
//   fuzz_corpus_test CHECK FOLDER
// Ends with 0 when the code and the model agree on every file.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "checks.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_corpus_test word_list|names|setup|agent_protocol FOLDER\n");
    return 2;
  }
  const std::string check = argv[1];
  if (check != "word_list" && check != "names" && check != "setup" && check != "agent_protocol") {
    std::fprintf(stderr, "fuzz_corpus_test: no check %s\n", check.c_str());
    return 2;
  }
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  // Absolute: the set-up check works in a folder of its own.
  for (const auto& entry : fs::directory_iterator(fs::absolute(argv[2])))
    if (entry.is_regular_file())
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "fuzz_corpus_test: %s holds no input\n", argv[2]);
    return 1;
  }
  if (check == "setup" && !prepare_setup_check()) {
    std::fprintf(stderr, "fuzz_corpus_test: no folder to set runs up in\n");
    return 1;
  }
  int passed = 0, failed = 0;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      ++failed;
      std::printf("FAILED %s: cannot be read\n", file.filename().string().c_str());
      continue;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    std::string differs = check == "word_list"        ? check_word_list(data, bytes.size())
                          : check == "names"          ? check_names(data, bytes.size())
                          : check == "agent_protocol" ? check_agent_protocol(data, bytes.size())
                                                      : check_setup(data, bytes.size());
    if (differs.empty()) {
      ++passed;
    } else {
      ++failed;
      std::printf("FAILED %s: %s\n", file.filename().string().c_str(), differs.c_str());
    }
  }
  if (check == "setup")
    finish_setup_check();
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
