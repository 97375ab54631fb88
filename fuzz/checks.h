// The fuzz checks: each runs the code under test on one input and compares what it
// does with the reference model (rules_model.h). Each returns "" when they agree,
// else what differs. The same checks run under libFuzzer (fuzz_target.cpp) and
// over the kept corpus in every build (corpus_test.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The input is a list file's bytes: the words read_word gives, then END.
std::string check_word_list(const uint8_t* data, size_t size);

// The input is one name: the name checks and shown().
std::string check_names(const uint8_t* data, size_t size);

// The input is a job list, a NUL byte and a host list: set_up_run in a folder of
// a few files, its tables, status file and console messages.
std::string check_setup(const uint8_t* data, size_t size);

// The input is a cutting size and a stream of the host agent's frames: the frames
// read as the model reads them wherever the stream is cut, and every body read
// is encoded back to its bytes.
std::string check_agent_protocol(const uint8_t* data, size_t size);

// Once per process, before check_setup: a throw-away folder to work in, made the
// current directory. False when none could be had.
bool prepare_setup_check();
// Removes that folder.
void finish_setup_check();
