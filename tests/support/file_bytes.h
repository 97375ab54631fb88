// Whole files as bytes, for tests and their fixtures: nothing converted, NUL bytes
// and line ends kept as they are.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace file_bytes {

// Everything in the file; "" when it cannot be read.
inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes the file hold exactly bytes.
inline void spill(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every byte value, CR LF, a lone LF and CR and Ctrl-Z (the text-mode end of a
// file) among them, over several pipe buffers; start shifts the pattern.
inline std::string all_bytes(int start) {
  std::string bytes = "\r\n\n\r\x1a";
  for (int i = 0; i < 300000; ++i)
    bytes += static_cast<char>((start + i * 7) % 256);
  return bytes;
}

}  // namespace file_bytes
