// Where the registry of an offline installation lives: the machine hives below
// Windows\System32\config and the hives of every user profile.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/machine/offline/hive_file.h"
#include "platform/machine/offline/offline_machine.h"

namespace talvor::machine::offline {

// The hive files of one installation, each opened on first use. A hive that
// is missing or cannot be read yields null and one warning naming the file.
class HiveSet {
 public:
  HiveFile* Get(const std::string& hostPath);
  // The hives opened so far.
  std::vector<HiveFile*> Loaded() const;

 private:
  std::map<std::string, std::unique_ptr<HiveFile>> m_open;
  std::set<std::string> m_failed;
};

// A user's hives as they appear below HKEY_USERS.
struct UserHives {
  std::string keyName;      // the SID (the profile name when no SID is known)
  std::string userHive;     // host path of NTUSER.DAT
  std::string classesHive;  // host path of UsrClass.dat; empty when missing
};

struct Installation {
  std::string root;       // canonical host path of the drive
  std::string configDir;  // host path of Windows\System32\config
  std::string windowsDir; // Windows path of the Windows folder, e.g. "C:\\WINDOWS"
  // Host paths of the machine hives; empty when the file is missing.
  std::string software, system, sam, security, defaultHive;
  std::vector<OfflineProfile> profiles;  // user profiles, sorted by name
};

// Finds the hives and the user profiles of the installation at `dir`. False
// with `error` set when `dir` is not one.
bool DiscoverInstallation(const std::string& dir, HiveSet& hives, Installation* out,
                          std::string* error);

// The hives below HKEY_USERS of every profile (SIDs and names).
std::vector<UserHives> UserHivesOf(const Installation& installation);

// Maps a Windows path on drive C: to the host; empty when it is on another
// drive, missing, or would lead out of the drive.
std::string HostPathOf(const Installation& installation, const std::string& windowsPath);

// Small reads straight from a hive (names and texts UTF-8), used before the
// registry view exists.
hive_node_h FindKey(HiveFile& hive, const std::string& path);
bool ReadText(HiveFile& hive, hive_node_h node, const std::string& name, std::string* utf8);

}  // namespace talvor::machine::offline
