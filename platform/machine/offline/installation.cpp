/*
 * Finds the hives and user profiles of a mounted Windows drive and opens hives on demand.
 * DiscoverInstallation goes from the config folder to the machine hives, then the Windows folder's
 * name, then the profiles, because later steps need earlier results. Profiles from the registry
 * are collected before those found as folders, and AddProfile merges the two by host folder.
 * HiveSet owns the opened hives, so pointers from Get are valid only while the set lives. Host
 * paths and hive texts are UTF-8, while the Windows paths and names kept in the results are GBK.
 */
#include "platform/machine/offline/installation.h"

#include <algorithm>

#include "platform/codepage.h"
#include "platform/machine/offline/diagnostics.h"
#include "platform/machine/offline/host_paths.h"

namespace talvor::machine::offline {
namespace {

// Profile folders that belong to no user.
bool IsSharedProfileFolder(const std::string& name) {
  static const char* const kShared[] = {"All Users",      "Default",        "Default User",
                                        "Public",         "LocalService",   "NetworkService",
                                        "defaultuser0",   "Administrator.DEFAULT"};
  for (const char* shared : kShared)
    if (EqualsNoCase(name, shared)) return true;
  return false;
}

std::string LastComponent(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Replaces %SystemDrive%, %SystemRoot% and %windir% (any case), the only
// variables profile paths use.
std::string ExpandProfilePath(const std::string& text, const std::string& windowsDir) {
  std::string out;
  // "%SystemDrive%\Users\Alice" becomes "C:\Users\Alice". For an unknown variable only its first
  // "%" is copied before the scan goes on, so its text survives and its closing "%" may open the
  // next name. Inserted text is not scanned again.
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '%') {
      size_t end = text.find('%', i + 1);
      if (end != std::string::npos) {
        std::string name = text.substr(i + 1, end - i - 1);
        if (EqualsNoCase(name, "SystemDrive")) {
          out += "C:";
          i = end + 1;
          continue;
        }
        if (EqualsNoCase(name, "SystemRoot") || EqualsNoCase(name, "windir")) {
          out += windowsDir;
          i = end + 1;
          continue;
        }
      }
    }
    out += text[i++];
  }
  return out;
}

// Needs hostDir to be set and canonical, since it serves as the root of both lookups. An empty
// userHive afterwards tells the caller that the folder is no usable profile; a missing classes
// hive is accepted.
void FillProfileHives(OfflineProfile* profile) {
  profile->userHive = ResolveBelow(profile->hostDir, "NTUSER.DAT");
  // The first path is the layout since Windows Vista, the second that of Windows 2000 and XP; the
  // first regular file found wins.
  for (const char* relative : {"AppData/Local/Microsoft/Windows/UsrClass.dat",
                               "Local Settings/Application Data/Microsoft/Windows/UsrClass.dat"}) {
    std::string found = ResolveBelow(profile->hostDir, relative);
    if (!found.empty() && IsRegularFile(found)) {
      profile->classesHive = found;
      break;
    }
  }
  if (!profile->userHive.empty() && !IsRegularFile(profile->userHive)) profile->userHive.clear();
}

void AddProfile(std::vector<OfflineProfile>* profiles, OfflineProfile profile) {
  for (auto& known : *profiles) {
    // Both sources fill hostDir through ResolveBelow, so one folder reached by two routes compares
    // equal. The first entry stays and gains at most a SID.
    if (known.hostDir == profile.hostDir) {
      if (known.sid.empty()) known.sid = profile.sid;
      return;
    }
  }
  profiles->push_back(std::move(profile));
}

}  // namespace

HiveFile* HiveSet::Get(const std::string& hostPath) {
  if (hostPath.empty()) return nullptr;
  // The key is the path text, so callers should pass resolved paths; two spellings of one file
  // would be opened as two separate hives.
  auto it = m_open.find(hostPath);
  if (it != m_open.end()) return it->second.get();
  // A failed path is not tried again, which keeps its warning from being repeated and its answer
  // the same for the life of the set.
  if (m_failed.count(hostPath)) return nullptr;
  std::string error;
  auto hive = HiveFile::Open(hostPath, &error);
  if (!hive) {
    m_failed.insert(hostPath);
    AddWarning(error);
    return nullptr;
  }
  for (const std::string& note : hive->Notes()) AddWarning(note);
  if (!hive->WriteRefusal().empty())
    AddWarning("hive " + hostPath + " is read as it is but will not be written: " +
               hive->WriteRefusal());
  // Taken before the move empties the local pointer. The map holds the hive by unique_ptr, so
  // later insertions do not move it.
  HiveFile* raw = hive.get();
  m_open[hostPath] = std::move(hive);
  return raw;
}

std::vector<HiveFile*> HiveSet::Loaded() const {
  std::vector<HiveFile*> hives;
  for (const auto& [path, hive] : m_open) hives.push_back(hive.get());
  return hives;
}

hive_node_h FindKey(HiveFile& hive, const std::string& path) {
  if (!hive.Readable()) return 0;
  hive_node_h node = hive.Root();
  size_t start = 0;
  // Empty parts are skipped, so an empty path gives the root and a trailing backslash changes
  // nothing. A missing child makes node 0, which ends the walk and is returned.
  while (node && start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty()) node = hive.ChildNamed(node, part.c_str());
    start = end + 1;
  }
  return node;
}

// Accepts node 0, so the result of FindKey can be passed in directly.
bool ReadText(HiveFile& hive, hive_node_h node, const std::string& name, std::string* utf8) {
  if (!node || !hive.Readable()) return false;
  hive_value_h value = hive.ValueNamed(node, name.c_str());
  return value && hive.ValueText(value, utf8);
}

std::string HostPathOf(const Installation& installation, const std::string& windowsPath) {
  if (windowsPath.size() < 2 || windowsPath[1] != ':') return std::string();
  if (windowsPath[0] != 'C' && windowsPath[0] != 'c') return std::string();
  // Converted before it is split: the second byte of a GBK character can be 0x5C, which would be
  // taken for a backslash.
  return ResolveBelow(installation.root, platform::GbkToUtf8(windowsPath.substr(2)));
}

bool DiscoverInstallation(const std::string& dir, HiveSet& hives, Installation* out,
                          std::string* error) {
  Installation inst;
  inst.root = CanonicalFolder(dir);
  if (inst.root.empty()) {
    *error = "no such folder: " + dir;
    return false;
  }
  inst.configDir = ResolveBelow(inst.root, "Windows/System32/config");
  std::string windowsFolder = "Windows";
  if (inst.configDir.empty()) {
    // Windows 2000 and NT installations live in WINNT.
    inst.configDir = ResolveBelow(inst.root, "WINNT/System32/config");
    windowsFolder = "WINNT";
  }
  std::string systemPath =
      inst.configDir.empty() ? std::string() : ResolveBelow(inst.configDir, "SYSTEM");
  // SYSTEM is the one hive that decides whether this is an installation; the other machine hives
  // may be absent.
  if (systemPath.empty() || !IsRegularFile(systemPath)) {
    *error = dir + " is not a Windows system drive: Windows\\System32\\config\\SYSTEM is missing";
    return false;
  }
  inst.system = systemPath;
  auto machineHive = [&](const char* name) {
    std::string path = ResolveBelow(inst.configDir, name);
    return !path.empty() && IsRegularFile(path) ? path : std::string();
  };
  inst.software = machineHive("SOFTWARE");
  inst.sam = machineHive("SAM");
  inst.security = machineHive("SECURITY");
  inst.defaultHive = machineHive("DEFAULT");
  if (inst.software.empty())
    AddWarning("hive " + inst.configDir + "/SOFTWARE is missing: HKEY_LOCAL_MACHINE\\SOFTWARE is empty");

  // The Windows folder as Windows names it: SystemRoot of the SOFTWARE hive,
  // else the folder's name on the drive.
  std::string windowsHost = ResolveBelow(inst.root, windowsFolder);
  inst.windowsDir = "C:\\" + LastComponent(windowsHost);
  // Gives null for an empty path, without a warning, so a missing SOFTWARE hive leads on to the
  // folder scan below.
  HiveFile* software = hives.Get(inst.software);
  if (software) {
    std::string systemRoot;
    // The value is used only when it names something on drive C: beyond the bare root; "C:\" has 3
    // characters and is refused. It must be settled before the profiles, whose paths may contain
    // %SystemRoot%.
    if (ReadText(*software, FindKey(*software, "Microsoft\\Windows NT\\CurrentVersion"),
                 "SystemRoot", &systemRoot) &&
        systemRoot.size() > 3 && (systemRoot[0] == 'C' || systemRoot[0] == 'c') &&
        systemRoot[1] == ':')
      inst.windowsDir = platform::Utf8ToGbk(systemRoot);
  }

  // Profiles named by the SOFTWARE hive.
  std::vector<OfflineProfile> profiles;
  if (software) {
    hive_node_h list =
        FindKey(*software, "Microsoft\\Windows NT\\CurrentVersion\\ProfileList");
    std::vector<hive_node_h> children;
    // A list that fails partway is dropped whole, leaving the folder scan to find the profiles.
    if (!list || !software->Children(list, &children)) children.clear();
    for (size_t i = 0; i < children.size(); ++i) {
      HiveName sidName;
      if (!software->KeyName(children[i], &sidName)) continue;
      std::string sid = HiveNameToUtf8(sidName);
      // Service accounts (S-1-5-18, -19, -20) are no users to choose.
      if (sid.compare(0, 9, "S-1-5-21-") != 0) continue;
      std::string imagePath;
      if (!ReadText(*software, children[i], "ProfileImagePath", &imagePath)) continue;
      std::string windowsPath = ExpandProfilePath(platform::Utf8ToGbk(imagePath), inst.windowsDir);
      OfflineProfile profile;
      profile.sid = sid;
      profile.windowsPath = windowsPath;
      profile.name = LastComponent(windowsPath);
      profile.hostDir = HostPathOf(inst, windowsPath);
      // HostPathOf is empty for a path on another drive, so a profile kept on D: is left out.
      if (profile.hostDir.empty() || !IsFolder(profile.hostDir)) continue;
      FillProfileHives(&profile);
      if (profile.userHive.empty()) continue;
      AddProfile(&profiles, std::move(profile));
    }
  }
  // Profile folders on the drive, for installations whose SOFTWARE hive is
  // missing or does not list every profile.
  for (const char* parent : {"Documents and Settings", "Users"}) {
    std::string parentHost = ResolveBelow(inst.root, parent);
    if (parentHost.empty() || !IsFolder(parentHost)) continue;
    // Built from the resolved folder, not the name asked for: where "Documents and Settings" is a
    // link to "Users", the profiles get "C:\Users\..." paths.
    std::string parentWindows = "C:\\" + LastComponent(parentHost);
    for (const std::string& name : ListFolder(parentHost)) {
      if (IsSharedProfileFolder(name)) continue;
      OfflineProfile profile;
      profile.name = platform::Utf8ToGbk(name);
      profile.windowsPath = parentWindows + "\\" + profile.name;
      // Resolved from the drive's root so that it matches the hostDir of a profile already listed
      // by the registry, which AddProfile then keeps with its SID.
      profile.hostDir = ResolveBelow(inst.root, std::string(parent) + "/" + name);
      if (profile.hostDir.empty() || !IsFolder(profile.hostDir)) continue;
      FillProfileHives(&profile);
      if (profile.userHive.empty()) continue;
      AddProfile(&profiles, std::move(profile));
    }
  }
  // Names are compared without case; the Windows path settles ties, such as two profiles called
  // "Alice" under different parents, so the order is repeatable.
  std::sort(profiles.begin(), profiles.end(), [](const OfflineProfile& a, const OfflineProfile& b) {
    std::string fa = FoldCase(a.name), fb = FoldCase(b.name);
    return fa != fb ? fa < fb : a.windowsPath < b.windowsPath;
  });
  inst.profiles = std::move(profiles);
  *out = std::move(inst);
  return true;
}

// Keeps the order of the profiles, and classesHive may be empty in the result.
std::vector<UserHives> UserHivesOf(const Installation& installation) {
  std::vector<UserHives> users;
  for (const auto& profile : installation.profiles) {
    UserHives user;
    user.keyName = profile.sid.empty() ? profile.name : profile.sid;
    user.userHive = profile.userHive;
    user.classesHive = profile.classesHive;
    users.push_back(user);
  }
  return users;
}

}  // namespace talvor::machine::offline
