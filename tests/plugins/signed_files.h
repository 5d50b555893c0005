// Signed programs made for the trust tests by tests/plugins/signing/ (a test
// CA and osslsigncode), kept in a cache folder of the build tree named by the
// scripts' digest so that every test process shares one set.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "plugins/helper_text.h"

namespace talvor::plugins::testing {

// The whole file, or empty.
inline std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The standard output of a shell command.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// A certificate as the machine's store keeps it: property 32 holds the DER.
inline std::string StoredBlob(const std::string& der) {
  std::string out;
  for (uint32_t word : {32u, 1u, static_cast<uint32_t>(der.size())})
    for (int i = 0; i < 4; ++i) out += static_cast<char>(word >> (8 * i) & 0xFF);
  return out + der;
}

// The folder with the signed programs and ca.pem; empty when they could not
// be made (the reason goes to `error`).
inline std::string SignedFilesFolder(std::string* error) {
  namespace fs = std::filesystem;
  const std::string scripts = std::string(TALVOR_SOURCE_DIR) + "/tests/plugins/signing/";
  const std::string key = Md5Hex(ReadHostFile(scripts + "make_signed_files.sh") +
                                 ReadHostFile(scripts + "make_pe.py") + ReadHostFile(scripts + "alter_pe.py") +
                                 ReadHostFile(scripts + "make_catalog.py"));
  const fs::path cache = fs::path(TALVOR_BINARY_DIR) / "test-cache";
  const fs::path folder = cache / ("signed-" + key.substr(0, 12));
  if (fs::exists(folder / "valid.exe")) return folder.string();
  // Made in a folder of its own, then renamed: parallel test processes never
  // see a half-made set.
  const fs::path building = cache / ("building-" + std::to_string(getpid()));
  fs::remove_all(building);
  fs::create_directories(building);
  const std::string command = "sh '" + scripts + "make_signed_files.sh' '" + building.string() + "' 2>&1";
  const std::string output = CommandOutput(command + "; echo rc=$?");
  if (output.find("rc=0") == std::string::npos) {
    if (error) *error = "making the signed test programs failed (osslsigncode and openssl are needed): " + output;
    fs::remove_all(building);
    return {};
  }
  std::error_code ignored;
  fs::rename(building, folder, ignored);
  fs::remove_all(building, ignored);  // another process was first
  return folder.string();
}

}  // namespace talvor::plugins::testing
