// Shell special folders (CSIDL ids below 256): the machine's own answer, or
// the standard layout of its Windows version when the machine does not know
// the folder.
#pragma once

#include <cstdint>
#include <string>

namespace talvor {

// The folder's path without trailing backslash; empty when unknown. The
// folder is never created, whatever flags the id carries.
std::string SpecialFolderPath(uint32_t csidl);
// The standard layout's path of a folder for the machine's Windows version
// (XP-style for NT 5 and Windows 9x, Windows 7-style for NT 6); empty when the
// id has no standard place.
std::string StandardSpecialFolder(uint32_t csidl);

}  // namespace talvor
