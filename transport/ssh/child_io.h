// What rcp does with ssh's descriptors that each system does its own way.
#pragma once

#include <cstddef>
#include <functional>

#include "ssh/ssh_process.h"

// Reads CHILD's standard output (kPipe) and standard error to their ends, each as
// it comes, so that neither pipe fills while the other is read: output bytes go
// to ON_OUTPUT, error bytes into HELD. Closes both.
void read_outputs(const ssh_child& child, const std::function<void(const char*, size_t)>& on_output,
                  held_stderr* held);
