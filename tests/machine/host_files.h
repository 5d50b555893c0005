// Reading and writing a file of the host directly, as another program on the
// machine would, past the machine backend.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace machine_test {

inline std::string HostRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void HostWrite(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace machine_test
