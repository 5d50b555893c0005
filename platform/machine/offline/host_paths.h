// Host-side paths of an offline installation: case-insensitive lookups below
// the mounted drive that never lead outside it.
#pragma once

#include <string>
#include <vector>

#include "platform/machine/unicode_text.h"

namespace talvor::machine::offline {

// The canonical form of `dir` (symbolic links resolved, no trailing slash);
// empty when it does not exist or is not a folder.
std::string CanonicalFolder(const std::string& dir);

// Resolves `relative` (components separated by '\\' or '/') below `root`,
// matching every component without regard to letter case. Empty when a
// component is missing, is "." or "..", or when the result would lie outside
// `root` (a symbolic link pointing out of the drive). `root` must be canonical.
std::string ResolveBelow(const std::string& root, const std::string& relative);

// The entries of a host folder (no "." and ".."); empty when unreadable.
std::vector<std::string> ListFolder(const std::string& dir);

bool IsRegularFile(const std::string& path);
bool IsFolder(const std::string& path);

// ASCII case-insensitive comparison, the one the registry and Windows file
// names share for the names that matter here.
using machine::EqualsNoCase;
std::string FoldCase(const std::string& text);

}  // namespace talvor::machine::offline
