/*
 * Gathers the facts of an installed Windows from its registry into one record, then answers system
 * queries from that record. ReadOfflineFacts fills it in a fixed order: version, names,
 * environment, special folders, temp path. Each stage uses the earlier ones, as registry texts are
 * expanded with the environment built so far and folder defaults depend on the version.
 * OfflineSystemInfo then keeps the record and does not change it. The clocks, the tick count and
 * the debug output come from the running host instead.
 */
#include "platform/machine/offline/offline_system_info.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/machine/offline/host_paths.h"
#include "platform/win32_types.h"

namespace talvor::machine::offline {

using namespace platform;

namespace {

constexpr const char* kCurrentVersionNt = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const char* kCurrentVersion = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr const char* kProfileList = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
constexpr const char* kExplorer = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer";

// A text or number value; texts lose their terminating NULs.
bool Read(IRegistry& registry, KeyHandle root, const std::string& path, const std::string& name,
          std::string* text, uint32_t* type = nullptr, uint32_t* number = nullptr) {
  // Each output is written only once the value has been read, so after a failure the caller's
  // variables keep their previous contents. ReadOfflineFacts relies on this for its defaults.
  KeyHandle key = 0;
  if (registry.OpenKey(root, path, kKeyRead, &key) != kErrorSuccess) return false;
  uint32_t storedType = 0;
  std::string data;
  long rc = registry.QueryValue(key, name, &storedType, &data);
  registry.CloseKey(key);
  if (rc != kErrorSuccess) return false;
  if (type) *type = storedType;
  if (storedType == kRegDword && data.size() >= 4) {
    // The bytes are stored lowest first: 0A 00 00 00 gives 10. Each goes through unsigned char,
    // since a negative char would spread its sign bits over the higher bytes.
    uint32_t value = static_cast<unsigned char>(data[0]) | static_cast<unsigned char>(data[1]) << 8 |
                     static_cast<unsigned char>(data[2]) << 16 |
                     static_cast<uint32_t>(static_cast<unsigned char>(data[3])) << 24;
    if (number) *number = value;
    if (text) *text = std::to_string(value);
    return true;
  }
  if (text) {
    size_t nul = data.find('\0');
    *text = nul == std::string::npos ? data : data.substr(0, nul);
  }
  return true;
}

// Every value of a key as text (REG_EXPAND_SZ expanded with `environment`).
std::vector<std::pair<std::string, std::string>> ReadTexts(
    IRegistry& registry, KeyHandle root, const std::string& path,
    const std::vector<std::pair<std::string, std::string>>& environment) {
  std::vector<std::pair<std::string, std::string>> values;
  KeyHandle key = 0;
  if (registry.OpenKey(root, path, kKeyRead, &key) != kErrorSuccess) return values;
  std::string name, data;
  uint32_t type = 0;
  // EnumValue is asked for index 0, 1, 2 and so on until it reports anything but success, which
  // ends the list. Values that are not strings are passed over without ending it.
  for (uint32_t i = 0; registry.EnumValue(key, i, &name, &type, &data) == kErrorSuccess; ++i) {
    if (type != kRegSz && type != kRegExpandSz) continue;
    size_t nul = data.find('\0');
    // The cut comes before the expansion, so that a terminating NUL does not end up inside the
    // expanded text.
    if (nul != std::string::npos) data.resize(nul);
    values.push_back({name, type == kRegExpandSz ? ExpandWith(environment, data) : data});
  }
  registry.CloseKey(key);
  return values;
}

// Replaces the value of a variable whatever the case of its name, or appends a new one. The
// spelling and position of the first writer stay: setting "PATH" after "Path" changes the value
// under "Path". This keeps names unique, which FindVariable's first match depends on.
void SetVariable(std::vector<std::pair<std::string, std::string>>* environment,
                 const std::string& name, const std::string& value) {
  for (auto& entry : *environment) {
    if (EqualsNoCase(entry.first, name)) {
      entry.second = value;
      return;
    }
  }
  environment->push_back({name, value});
}

// The result points into `environment` and is null when the name is absent. A later SetVariable
// may grow the vector and leave the pointer dangling, so use or copy the value first.
const std::string* FindVariable(const std::vector<std::pair<std::string, std::string>>& environment,
                                const std::string& name) {
  for (const auto& entry : environment)
    if (EqualsNoCase(entry.first, name)) return &entry.second;
  return nullptr;
}

// struct tm counts years from 1900 and months from 0, so January 2024 arrives as 124 and 0 and
// leaves as 2024 and 1. Weekdays count from Sunday as 0 on both sides and need no shift.
SystemTime ToSystemTime(const struct tm& t, int milliseconds) {
  SystemTime out;
  out.year = static_cast<uint16_t>(t.tm_year + 1900);
  out.month = static_cast<uint16_t>(t.tm_mon + 1);
  out.dayOfWeek = static_cast<uint16_t>(t.tm_wday);
  out.day = static_cast<uint16_t>(t.tm_mday);
  out.hour = static_cast<uint16_t>(t.tm_hour);
  out.minute = static_cast<uint16_t>(t.tm_min);
  out.second = static_cast<uint16_t>(t.tm_sec);
  out.milliseconds = static_cast<uint16_t>(milliseconds);
  return out;
}

struct FolderName {
  uint32_t csidl;
  // The same name is looked up under both User Shell Folders and Shell Folders.
  const char* valueName;
  // True takes the machine's lists and the all-users folder as base; false takes the user's lists
  // and profile.
  bool common;
  const char* xpDefault;     // below the profile (or All Users)
  const char* vistaDefault;  // below the profile (or ProgramData)
};

// Defaults are joined to their base with a backslash, with two exceptions handled in
// ReadOfflineFacts: an empty default means the base itself, and one starting with "..\\" is
// resolved through the PUBLIC variable.
const FolderName kFolderNames[] = {
    {kCsidlDesktop, "Desktop", false, "Desktop", "Desktop"},
    {kCsidlDesktopDirectory, "Desktop", false, "Desktop", "Desktop"},
    {kCsidlPrograms, "Programs", false, "Start Menu\\Programs",
     "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"},
    {kCsidlStartup, "Startup", false, "Start Menu\\Programs\\Startup",
     "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    {kCsidlStartMenu, "Start Menu", false, "Start Menu",
     "AppData\\Roaming\\Microsoft\\Windows\\Start Menu"},
    {kCsidlAppData, "AppData", false, "Application Data", "AppData\\Roaming"},
    {kCsidlLocalAppData, "Local AppData", false, "Local Settings\\Application Data",
     "AppData\\Local"},
    {kCsidlInternetCache, "Cache", false, "Local Settings\\Temporary Internet Files",
     "AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files"},
    {kCsidlCookies, "Cookies", false, "Cookies", "AppData\\Roaming\\Microsoft\\Windows\\Cookies"},
    {kCsidlHistory, "History", false, "Local Settings\\History",
     "AppData\\Local\\Microsoft\\Windows\\History"},
    {kCsidlCommonStartMenu, "Common Start Menu", true, "Start Menu",
     "Microsoft\\Windows\\Start Menu"},
    {kCsidlCommonPrograms, "Common Programs", true, "Start Menu\\Programs",
     "Microsoft\\Windows\\Start Menu\\Programs"},
    {kCsidlCommonStartup, "Common Startup", true, "Start Menu\\Programs\\Startup",
     "Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    {kCsidlCommonDesktopDirectory, "Common Desktop", true, "Desktop", "..\\Public\\Desktop"},
    {kCsidlCommonAppData, "Common AppData", true, "Application Data", ""},
};

}  // namespace

// Works from left to right over pairs of percent signs. An inserted value is not scanned again, so
// variables that name each other cannot cause a loop.
std::string ExpandWith(const std::vector<std::pair<std::string, std::string>>& environment,
                       const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = text.find('%', i);
    if (start == std::string::npos) break;
    size_t end = text.find('%', start + 1);
    if (end == std::string::npos) break;
    out.append(text, i, start - i);
    const std::string* value = FindVariable(environment, text.substr(start + 1, end - start - 1));
    // "%%" encloses an empty name and is never taken for a variable, even if the environment holds
    // an entry without a name.
    if (value && end > start + 1) {
      out += *value;
      i = end + 1;
    } else {
      // Not a variable: keep the first '%' and look again from the second.
      out += '%';
      // The second '%' may open a real name. In "50% of %SystemRoot%" the first pair encloses " of
      // ", which is unknown; scanning resumes after the first '%' and then finds SystemRoot,
      // giving "50% of C:\WINDOWS".
      i = start + 1;
    }
  }
  out.append(text, i, std::string::npos);
  return out;
}

// The order of the steps matters: the version selects the folder layout, the environment must be
// complete before folder paths are expanded, and APPDATA and LOCALAPPDATA are derived from the
// folders found.
OfflineFacts ReadOfflineFacts(IRegistry& registry, const Installation& installation,
                              const OfflineProfile* user, const std::string& engineFolder) {
  OfflineFacts facts;
  facts.engineFolder = engineFolder;
  facts.hostExecutable = engineFolder + "talvor.exe";
  facts.windowsDir = installation.windowsDir;
  std::string systemHost = HostPathOf(installation, facts.windowsDir + "\\system32");
  // Takes the folder's spelling from the last part of its host path, so a path ending in
  // "/System32" yields "System32". Without a host path the lower-case name is used.
  facts.systemDir = facts.windowsDir + "\\" +
                    (systemHost.empty() ? std::string("system32")
                                        : systemHost.substr(systemHost.rfind('/') + 1));

  // Version: the numbers Windows 10 added win over the older text form.
  std::string text;
  uint32_t number = 0;
  facts.version.platformId = kPlatformNt;
  if (Read(registry, kHkeyLocalMachine, kCurrentVersionNt, "CurrentVersion", &text)) {
    unsigned major = 0, minor = 0;
    // One number is enough: "6.1" gives 6 and 1, while "6" alone gives 6 and 0.
    if (sscanf(text.c_str(), "%u.%u", &major, &minor) >= 1) {
      facts.version.major = major;
      facts.version.minor = minor;
    }
  }
  // Windows 10 still has "6.3" in the text form, so major 10 and minor 0 read here replace it with
  // 10.0.
  if (Read(registry, kHkeyLocalMachine, kCurrentVersionNt, "CurrentMajorVersionNumber", nullptr,
           nullptr, &number)) {
    facts.version.major = number;
    if (Read(registry, kHkeyLocalMachine, kCurrentVersionNt, "CurrentMinorVersionNumber", nullptr,
             nullptr, &number))
      facts.version.minor = number;
  }
  // The second name is tried only when the first cannot be read.
  if (Read(registry, kHkeyLocalMachine, kCurrentVersionNt, "CurrentBuildNumber", &text) ||
      Read(registry, kHkeyLocalMachine, kCurrentVersionNt, "CurrentBuild", &text))
    facts.version.build = static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 10));
  facts.version.servicePack.clear();
  Read(registry, kHkeyLocalMachine, kCurrentVersionNt, "CSDVersion", &facts.version.servicePack);
  // Chooses the default column for folders: 5.1 takes the XP paths, 6.0 and later the Vista ones.
  bool vistaLayout = facts.version.major >= 6;

  Read(registry, kHkeyLocalMachine,
       "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName",
       &facts.computerName);
  // A missing or blank value leaves the code page at the default set in OfflineFacts.
  if (Read(registry, kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage",
           "ACP", &text) &&
      !text.empty())
    facts.codePage = static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 10));
  if (user) {
    facts.userName = user->name;
    facts.hasProfile = true;
    facts.profile = {user->name, user->sid, user->windowsPath};
  }

  // The environment as Windows builds it for a user: fixed variables, the
  // system's, then the user's (PATH joined, others overriding).
  auto& env = facts.environment;
  // These two come first because the registry texts below may refer to them:
  // "%SystemDrive%\ProgramData" becomes "C:\ProgramData".
  SetVariable(&env, "SystemDrive", "C:");
  SetVariable(&env, "SystemRoot", facts.windowsDir);
  std::string programData;
  std::string allUsers;
  if (Read(registry, kHkeyLocalMachine, kProfileList, "ProgramData", &text))
    programData = ExpandWith(env, text);
  if (!programData.empty()) {
    SetVariable(&env, "ProgramData", programData);
    SetVariable(&env, "ALLUSERSPROFILE", programData);
    allUsers = programData;
  } else {
    // Without ProgramData the all-users folder is joined from two values, for instance
    // "C:\Documents and Settings" and "All Users". If either is missing, allUsers stays empty and
    // the common folders get no default below it.
    std::string profiles, allUsersName;
    if (Read(registry, kHkeyLocalMachine, kProfileList, "ProfilesDirectory", &profiles) &&
        Read(registry, kHkeyLocalMachine, kProfileList, "AllUsersProfile", &allUsersName)) {
      allUsers = ExpandWith(env, profiles) + "\\" + allUsersName;
      SetVariable(&env, "ALLUSERSPROFILE", allUsers);
    }
  }
  if (Read(registry, kHkeyLocalMachine, kProfileList, "Public", &text))
    SetVariable(&env, "PUBLIC", ExpandWith(env, text));
  // The default survives a failed Read, so ProgramFiles is always set. The folder list below
  // dereferences its lookup without a null check and depends on that.
  std::string programFiles = "C:\\Program Files";
  Read(registry, kHkeyLocalMachine, kCurrentVersion, "ProgramFilesDir", &programFiles);
  SetVariable(&env, "ProgramFiles", ExpandWith(env, programFiles));
  if (Read(registry, kHkeyLocalMachine, kCurrentVersion, "CommonFilesDir", &text))
    SetVariable(&env, "CommonProgramFiles", ExpandWith(env, text));
  if (!facts.computerName.empty()) SetVariable(&env, "COMPUTERNAME", facts.computerName);
  if (user) {
    SetVariable(&env, "USERNAME", user->name);
    SetVariable(&env, "USERPROFILE", user->windowsPath);
    SetVariable(&env, "HOMEDRIVE", "C:");
    // Drops the drive, so "C:\Users\me" gives "\Users\me". The path must have at least two
    // characters, or substr throws.
    SetVariable(&env, "HOMEPATH", user->windowsPath.substr(2));
  }
  // The whole key is read and expanded before the first entry is stored. An entry can therefore
  // refer to variables set above, but not to new ones from its own key.
  for (const auto& entry : ReadTexts(registry, kHkeyLocalMachine,
                                     "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                                     env))
    SetVariable(&env, entry.first, entry.second);
  if (user) {
    for (const auto& entry : ReadTexts(registry, kHkeyCurrentUser, "Environment", env)) {
      const std::string* path = FindVariable(env, "Path");
      // The user's Path goes after the system's: "C:\A" and "C:\B" give "C:\A;C:\B". With no
      // system Path, or an empty one, the user's value is stored alone, without a leading
      // semicolon.
      if (EqualsNoCase(entry.first, "Path") && path && !path->empty())
        SetVariable(&env, entry.first, *path + ";" + entry.second);
      else
        SetVariable(&env, entry.first, entry.second);
    }
  }

  // Special folders: the user's User Shell Folders, then Shell Folders, then
  // the layout's default; the common ones from HKEY_LOCAL_MACHINE.
  auto userFolders = user ? ReadTexts(registry, kHkeyCurrentUser, std::string(kExplorer) + "\\User Shell Folders", env)
                          : std::vector<std::pair<std::string, std::string>>();
  auto userShell = user ? ReadTexts(registry, kHkeyCurrentUser, std::string(kExplorer) + "\\Shell Folders", env)
                        : std::vector<std::pair<std::string, std::string>>();
  auto commonFolders = ReadTexts(registry, kHkeyLocalMachine,
                                 std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"), env);
  auto commonShell = ReadTexts(registry, kHkeyLocalMachine,
                               std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"), env);
  for (const FolderName& folder : kFolderNames) {
    const std::string* found = FindVariable(folder.common ? commonFolders : userFolders, folder.valueName);
    // An empty entry counts as missing, so the search moves on to Shell Folders and then to the
    // default.
    if (!found || found->empty()) found = FindVariable(folder.common ? commonShell : userShell, folder.valueName);
    std::string path = found ? *found : std::string();
    if (path.empty()) {
      const std::string base = folder.common ? allUsers : (user ? user->windowsPath : std::string());
      const char* below = vistaLayout ? folder.vistaDefault : folder.xpDefault;
      if (!base.empty()) {
        if (!*below) path = base;
        else if (std::string(below).compare(0, 3, "..\\") == 0) {
          // The prefix "..\Public\" is 10 characters long, so substr(10) leaves "Desktop", and a
          // PUBLIC of "C:\Users\Public" gives "C:\Users\Public\Desktop". Without PUBLIC the path
          // stays empty.
          const std::string* pub = FindVariable(env, "PUBLIC");
          if (pub) path = *pub + "\\" + std::string(below).substr(10);
        } else {
          path = base + "\\" + below;
        }
      }
    }
    // A folder that could not be resolved gets no entry, which GetSpecialFolder reports as false.
    if (!path.empty()) facts.folders[folder.csidl] = path;
  }
  facts.folders[kCsidlWindows] = facts.windowsDir;
  facts.folders[kCsidlSystem] = facts.systemDir;
  facts.folders[kCsidlProgramFiles] = *FindVariable(env, "ProgramFiles");
  if (const std::string* common = FindVariable(env, "CommonProgramFiles"))
    facts.folders[kCsidlProgramFilesCommon] = *common;
  if (user) facts.folders[kCsidlProfile] = user->windowsPath;
  // The count comes first because operator[] would insert an empty entry for a missing folder. A
  // value already set by the registry's environment is kept.
  if (const std::string* appData = facts.folders.count(kCsidlAppData) ? &facts.folders[kCsidlAppData] : nullptr)
    if (!FindVariable(env, "APPDATA")) SetVariable(&env, "APPDATA", *appData);
  if (vistaLayout && facts.folders.count(kCsidlLocalAppData) && !FindVariable(env, "LOCALAPPDATA"))
    SetVariable(&env, "LOCALAPPDATA", facts.folders[kCsidlLocalAppData]);

  // TEMP as the user's environment names it, else the Windows folder's Temp.
  const std::string* temp = FindVariable(env, "TEMP");
  std::string tempPath = temp && !temp->empty() ? *temp : facts.windowsDir + "\\Temp";
  // back() needs a non-empty string, which holds here: an empty TEMP was already replaced by the
  // Windows folder's Temp.
  if (tempPath.back() != '\\') tempPath += '\\';
  facts.tempPath = tempPath;
  return facts;
}

// `files` is kept as a plain pointer and not deleted here, so it must outlive this object.
OfflineSystemInfo::OfflineSystemInfo(OfflineFacts facts, IFileSystem* files)
    : m_facts(std::move(facts)), m_files(files) {}

std::string OfflineSystemInfo::ExpandEnvironmentStrings(const std::string& text) {
  return ExpandWith(m_facts.environment, text);
}

// A variable with an empty value still counts as found. When the name is unknown, `*value` is left
// as it was.
bool OfflineSystemInfo::GetEnvironmentVariable(const std::string& name, std::string* value) {
  const std::string* found = FindVariable(m_facts.environment, name);
  if (!found) return false;
  *value = *found;
  return true;
}

// The conversion uses the host's time zone, not one read from the installation.
SystemTime OfflineSystemInfo::GetLocalTime() {
  auto now = std::chrono::system_clock::now();
  time_t seconds = std::chrono::system_clock::to_time_t(now);
  struct tm t;
  localtime_r(&seconds, &t);
  // Taken from the same clock reading as the seconds; a second reading could fall into the next
  // second. A count of 1700000000123 gives 123.
  int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  return ToSystemTime(t, ms);
}

SystemTime OfflineSystemInfo::GetSystemTime() {
  auto now = std::chrono::system_clock::now();
  time_t seconds = std::chrono::system_clock::to_time_t(now);
  struct tm t;
  gmtime_r(&seconds, &t);
  int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  return ToSystemTime(t, ms);
}

// The cast keeps the low 32 bits, so the count wraps to 0 after about 49.7 days. Unsigned
// subtraction of two counts still gives the right interval across one wrap.
uint32_t OfflineSystemInfo::GetTickCount() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

bool OfflineSystemInfo::GetSpecialFolder(uint32_t csidl, bool create, std::string* path) {
  auto it = m_facts.folders.find(csidl);
  if (it == m_facts.folders.end()) return false;
  if (create && m_files) {
    // Make each missing folder from the drive down.
    const std::string& full = it->second;
    // Starts behind "C:\". For "C:\Users\me" the calls are made at 8 and 11, for "C:\Users" and
    // then "C:\Users\me", as a parent must exist before its child. Results are ignored, so a
    // folder that already exists does not stop the loop.
    for (size_t i = 3; i <= full.size(); ++i) {
      if (i == full.size() || full[i] == '\\') m_files->CreateDirectory(full.substr(0, i));
    }
  }
  *path = it->second;
  return true;
}

// The switch is read from the host process's own environment, not from the facts; being set is
// enough, whatever its value.
void OfflineSystemInfo::OutputDebugString(const std::string& text) {
  if (getenv("TALVOR_DEBUG")) fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace talvor::machine::offline
