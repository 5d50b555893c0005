// Every path below a host folder with a digest of what it holds, to show that
// something (a scan, a refused repair) left a machine exactly as it was.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "library/md5.h"

namespace tree_snapshot {

// Relative path -> "folder", "link to <target>" or the MD5 of the file's bytes.
using Snapshot = std::map<std::string, std::string>;

inline std::string Md5Hex(const std::string& bytes) {
  uint8_t digest[16];
  talvor::Md5(bytes.data(), bytes.size(), digest);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

inline Snapshot Take(const std::string& root) {
  namespace fs = std::filesystem;
  Snapshot snapshot;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      snapshot[relative] = "link to " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      snapshot[relative] = "folder";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      snapshot[relative] = Md5Hex(bytes.str());
    }
  }
  return snapshot;
}

// The paths that were added, removed or changed, one per line; empty when none.
inline std::string Differences(const Snapshot& before, const Snapshot& after) {
  std::string out;
  for (const auto& [path, what] : before) {
    auto it = after.find(path);
    if (it == after.end()) out += "removed: " + path + "\n";
    else if (it->second != what) out += "changed: " + path + "\n";
  }
  for (const auto& [path, what] : after)
    if (!before.count(path)) out += "added: " + path + "\n";
  return out;
}

}  // namespace tree_snapshot
