/*
 * Turns Windows-style relative paths into canonical host paths below a given root, ignoring ASCII
 * letter case. ResolveBelow walks the path one component at a time, using ListFolder when the
 * exact spelling is absent, and checks the final target against the root. The root has to come
 * from CanonicalFolder or an earlier ResolveBelow, as the check compares text.
 */
#include "platform/machine/offline/host_paths.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>

namespace talvor::machine::offline {
namespace {

// Empty components vanish, so "\Users//Alice\" gives "Users" and "Alice", and a leading separator
// does not restart at the host's root.
std::vector<std::string> SplitComponents(const std::string& relative) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : relative) {
    if (c == '\\' || c == '/') {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

// The separator test keeps siblings out: "/mnt/windows" begins with "/mnt/win", but its next
// character is "d", not "/".
bool IsInside(const std::string& root, const std::string& path) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

}  // namespace

std::string FoldCase(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string CanonicalFolder(const std::string& dir) {
  if (dir.empty()) return std::string();
  char buffer[PATH_MAX];
  if (!realpath(dir.c_str(), buffer)) return std::string();
  std::string path = buffer;
  return IsFolder(path) ? path : std::string();
}

std::vector<std::string> ListFolder(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* entry = readdir(d)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  // readdir gives no fixed order; sorting makes the choice between names that differ only in case
  // repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ResolveBelow(const std::string& root, const std::string& relative) {
  // Without this an empty root, the failure value of these lookups, would resolve "Windows" to
  // "/Windows" on the host.
  if (root.empty()) return std::string();
  std::string path = root;
  for (const std::string& part : SplitComponents(relative)) {
    if (part == "." || part == "..") return std::string();
    std::string exact = path + "/" + part;
    struct stat st;
    // The exact spelling wins over other cases. Otherwise the first match in byte order is taken:
    // for "CONFIG", "Config" comes before "config".
    if (lstat(exact.c_str(), &st) == 0) {
      path = exact;
      continue;
    }
    std::string found;
    for (const std::string& name : ListFolder(path)) {
      if (EqualsNoCase(name, part)) {
        found = name;
        break;
      }
    }
    if (found.empty()) return std::string();
    path += "/" + found;
  }
  // A link inside the drive may point anywhere; only what stays below the
  // drive is ever read or replaced.
  char buffer[PATH_MAX];
  if (!realpath(path.c_str(), buffer)) return std::string();
  if (!IsInside(root, buffer)) return std::string();
  return buffer;
}

}  // namespace talvor::machine::offline
