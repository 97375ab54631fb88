# Cross-builds taskvane.exe and its tests for 64-bit Windows with MinGW-w64 (the
# -posix compilers: the -win32 ones have no std::mutex in GCC 12), and runs the
# tests under Wine:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# One file per program: no MinGW runtime DLLs to put beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(TASKVANE_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine)
if(TASKVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TASKVANE_WINE})
endif()
