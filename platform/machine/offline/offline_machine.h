// An offline Windows installation: a mounted Windows system drive scanned and
// repaired from another system. The registry comes from the hive files below
// Windows\System32\config and the user profiles, read and written through
// hivex; drive C: is the mounted folder; the system facts come from the hives.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace talvor::machine {

// One user profile of the installation.
struct OfflineProfile {
  std::string name;        // the profile folder's name, e.g. "Alice" (what --user takes)
  std::string sid;         // "S-1-5-21-..."; empty when only the folder was found
  std::string windowsPath; // the profile folder as Windows sees it, e.g. "C:\\Users\\Alice"
  std::string hostDir;     // the same folder on this host
  std::string userHive;    // host path of NTUSER.DAT; empty when missing
  std::string classesHive; // host path of UsrClass.dat; empty when missing
};

// True when `dir` holds Windows\System32\config\SYSTEM (any letter case).
bool IsOfflineInstallation(const std::string& dir);

// The user profiles: from the SOFTWARE hive's ProfileList, else (and in
// addition) the folders below "Documents and Settings" and "Users" that hold
// an NTUSER.DAT. Sorted by name. Empty with `error` set when `dir` is not an
// installation.
std::vector<OfflineProfile> ListOfflineProfiles(const std::string& dir, std::string* error);

// The folders whose exclusive lock a repair of the installation takes: the
// config folder and the folder of the profile `userName` chooses (as
// OpenOfflineInstallation chooses it). Empty when `dir` is not an installation.
std::vector<std::string> OfflineLockFolders(const std::string& dir, const std::string& userName);

// Opens the installation for scanning and repair with `userName` as
// HKEY_CURRENT_USER (a profile name or SID, any letter case). An empty name
// takes the only profile; with several profiles it fails and `error` lists
// them. Null with `error` set on failure. Hives that are missing or cannot be
// read do not fail the open: they are reported by OfflineWarnings().
std::unique_ptr<platform::IPlatform> OpenOfflineInstallation(const std::string& dir,
                                                             const std::string& userName,
                                                             std::string* error);

// The folder last given to OpenOfflineInstallation (whether it opened or
// not), so that the profiles of a drive can be listed after the open failed
// for want of a chosen user. Empty before the first call.
std::string LastOfflineDirectory();

// Messages about hives that could not be read or written, collected since the
// installation was opened (each once, in the order they arose), e.g.
// "cannot read hive /mnt/win/Windows/System32/config/SAM: not a registry hive".
// Empty when no offline installation is open.
std::vector<std::string> OfflineWarnings();

// The message of the last registry operation that failed for a reason the
// Win32 error code cannot tell (a hive that may not be written, a failed
// commit); empty when there is none.
std::string LastRegistryError();

}  // namespace talvor::machine
