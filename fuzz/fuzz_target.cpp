// One libFuzzer target per check: FUZZ_CHECK names it (word_list, names, setup,
// agent_protocol).
// A disagreement with the model is a crash, so libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "checks.h"

#define FUZZ_NAME_TEXT(x) #x
#define FUZZ_NAME(x) FUZZ_NAME_TEXT(x)

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::strcmp(FUZZ_NAME(FUZZ_CHECK), "setup") == 0) {
    if (!prepare_setup_check()) {
      std::fprintf(stderr, "fuzz: no folder to set runs up in\n");
      std::exit(1);
    }
    std::atexit(finish_setup_check);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name = FUZZ_NAME(FUZZ_CHECK);
  std::string differs = name == "word_list"        ? check_word_list(data, size)
                        : name == "names"          ? check_names(data, size)
                        : name == "agent_protocol" ? check_agent_protocol(data, size)
                                                   : check_setup(data, size);
  if (!differs.empty()) {
    std::fprintf(stderr, "fuzz %s: the code and the model disagree: %s\n", name.c_str(),
                 differs.c_str());
    std::abort();
  }
  return 0;
}
