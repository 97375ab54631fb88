// Included first in every transport file of the Windows build (CMake's -include):
// the shared files open their descriptors with O_CLOEXEC, which the Windows C
// runtime lacks. There it means what the adapters need of it: not inherited by
// ssh, and binary, so that no byte is changed on its way.
#pragma once

#include <fcntl.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)
#endif
