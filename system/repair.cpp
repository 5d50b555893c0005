#include "system/repair.h"

#include <vector>

#include "platform/platform.h"
#include "system/file_facts.h"
#include "system/paths.h"
#include "system/registry.h"
#include "system/repair_log.h"

namespace talvor {
namespace {

using namespace platform;

const char* const kProtectedSystemFiles[] = {
    "smss.exe",     "csrss.exe",    "winlogon.exe", "services.exe", "svchost.exe",  "spoolsv.exe",
    "rundll32.exe", "regsvr32.exe", "shdocvw.dll",  "Shell32.dll",  "Oleaut32.dll", "Actxprxy.dll",
    "Mshtml.dll",   "Urlmon.dll",   "Msjava.dll",   "Browseui.dll",
};

std::string JoinPath(const std::string& folder, const char* name) {
  std::string path = folder + "\\" + name;
  TruncateToBuffer(path);
  return path;
}

bool PathExists(const std::string& path) {
  FileInfo info;
  return Get().Files().GetInfo(path, &info) == kErrorSuccess;
}

std::string WininitPath() {
  std::string folder = Get().System().GetWindowsDirectory();
  if (!EndsWithBackslash(folder)) folder += "\\";
  return folder + "wininit.ini";
}

// Adds `entry` as the last line of the [rename] section of wininit.ini, making
// the section (and the file) when missing. The whole file is kept, whatever
// its size and whatever sections follow.
bool AddWininitRename(const std::string& entry) {
  auto& files = Get().Files();
  const std::string path = WininitPath();
  std::string content;
  const long rc = files.ReadFile(path, &content);
  if (rc != kErrorSuccess && rc != kErrorFileNotFound) return false;
  if (rc != kErrorSuccess) content.clear();

  // Line starts of the file.
  std::vector<size_t> starts;
  for (size_t pos = 0; pos < content.size();) {
    starts.push_back(pos);
    const size_t lf = content.find('\n', pos);
    pos = lf == std::string::npos ? content.size() : lf + 1;
  }
  size_t section = std::string::npos;
  for (size_t i = 0; i < starts.size(); ++i)
    if (StartsWithNoCase(content.substr(starts[i], 8), "[rename]")) {
      section = i;
      break;
    }

  std::string insert;
  size_t at = content.size();
  if (section == std::string::npos) {
    insert = "[rename]\r\n" + entry + "\r\n";
  } else {
    for (size_t i = section + 1; i < starts.size(); ++i) {
      size_t p = starts[i];
      while (p < content.size() && (content[p] == ' ' || content[p] == '\t')) ++p;
      if (p < content.size() && content[p] == '[') {
        at = starts[i];
        break;
      }
    }
    insert = entry + "\r\n";
  }
  if (at > 0 && content[at - 1] != '\n') insert = "\r\n" + insert;
  content.insert(at, insert);
  return files.WriteFile(path, content, WriteMode::kCreateAlways) == kErrorSuccess;
}

bool IsGbkLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// The path as the file system resolves it, for comparison with the protected
// list: "/" read as a backslash, a leading \\?\ or \??\ dropped, empty and "."
// components dropped, ".." taking back the component before it, trailing dots
// and blanks of a component dropped (Windows ignores them), and 8.3 names made
// long. Without this a command line could name a system file under another
// spelling and have it deleted.
std::string ResolvedPath(const std::string& path) {
  std::string text = path;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsGbkLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size())
      ++i;  // a trail byte may be 0x5C without being a separator
    else if (text[i] == '/')
      text[i] = '\\';
  }
  if (text.compare(0, 4, "\\\\?\\") == 0 || text.compare(0, 4, "\\??\\") == 0) text.erase(0, 4);

  std::vector<std::string> parts;
  std::string part;
  auto endPart = [&]() {
    if (part == "..") {
      if (parts.size() > 1) parts.pop_back();
    } else {
      while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
      if (!part.empty()) parts.push_back(part);
    }
    part.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsGbkLeadByte(c) && i + 1 < text.size()) {
      part.push_back(text[i]);
      part.push_back(text[++i]);
    } else if (c == '\\') {
      endPart();
    } else {
      part.push_back(text[i]);
    }
  }
  endPart();
  std::string joined;
  for (const std::string& p : parts) joined += (joined.empty() ? "" : "\\") + p;
  return LongPath(joined);
}

bool HasDllExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot != std::string::npos && EqualsNoCase(path.substr(dot), ".dll");
}

// Log lines of a file that a deletion touched: deleted now or scheduled.
void LogFile(const std::string& path, bool atBoot) { RepairLog().AddFileLine(path, atBoot); }

}  // namespace

int EnableDebugPrivilege() { return Get().System().EnableDebugPrivilege(); }

int GrantFileAccess(const std::string& path) {
  if (path.empty()) return 0;
  return Get().Files().GrantAccess(path) ? 1 : 0;
}

int GrantKeyAccess(RootKey root, const std::string& keyPath) {
  if (!RootSecurityName(root)) return 0;
  return Get().Registry().GrantAccess(root, keyPath) ? 1 : 0;
}

bool IsProtectedFile(const std::string& path) {
  if (path.empty()) return false;
  const std::string system = GetFolder(kFolderSystem);
  const std::string windows = GetFolder(kFolderWindows);
  const std::string resolved = ResolvedPath(path);
  auto names = [&](const std::string& protectedPath) {
    return EqualsNoCase(path, protectedPath) || EqualsNoCase(resolved, protectedPath);
  };
  for (const char* name : kProtectedSystemFiles)
    if (!system.empty() && names(JoinPath(system, name))) return true;
  if (!windows.empty() && names(JoinPath(windows, "Explorer.EXE"))) return true;
  if (OsIs9x() && !windows.empty() && names(JoinPath(windows, "Rundll32.exe"))) return true;
  // A folder reached through a link (or any spelling the text comparison does
  // not fold) is the system folder when it is the same folder on the disk. A
  // link as the file itself is not its target: deleting it removes the link.
  size_t cut = std::string::npos;
  for (size_t i = 0; i < resolved.size(); ++i) {
    if (IsGbkLeadByte(static_cast<unsigned char>(resolved[i])) && i + 1 < resolved.size())
      ++i;
    else if (resolved[i] == '\\')
      cut = i;
  }
  if (cut == std::string::npos || cut + 1 >= resolved.size()) return false;
  const std::string folder = resolved.substr(0, cut == 2 ? 3 : cut);
  const std::string name = resolved.substr(cut + 1);
  auto& files = Get().Files();
  if (!system.empty() && files.SameFile(folder, system))
    for (const char* protectedName : kProtectedSystemFiles)
      if (EqualsNoCase(name, protectedName)) return true;
  if (!windows.empty() && files.SameFile(folder, windows) &&
      (EqualsNoCase(name, "Explorer.EXE") || (OsIs9x() && EqualsNoCase(name, "Rundll32.exe"))))
    return true;
  return false;
}

void UnregisterDll(const std::string& path) {
  if (path.empty() || !HasDllExtension(path) || IsProtectedFile(path)) return;
  std::string shortPath = ShortPath(path);
  // A path that still holds blanks is quoted, so that it stays one argument.
  if (shortPath.find_first_of(" \t") != std::string::npos) shortPath = "\"" + shortPath + "\"";
  std::string command = "regsvr32.exe /u /s " + shortPath;
  TruncateToBuffer(command, 520);
  Get().System().RunHidden(command, 2000);
}

int ForceDeleteFile(const std::string& path) {
  if (path.empty()) return 0;
  auto& files = Get().Files();
  files.SetAttributes(path, kFileAttributeNormal);
  long rc = files.DeleteFile(path);
  if (rc == kErrorAccessDenied) {
    GrantFileAccess(path);
    files.SetAttributes(path, kFileAttributeNormal);
    rc = files.DeleteFile(path);
  }
  return rc == kErrorSuccess ? 1 : 0;
}

int BootDelete(const std::string& path) {
  if (path.empty()) return kBootFailed;
  if (OsIsNt()) {
    return Get().Files().MoveFileAtBoot(path, std::string(), false) == kErrorSuccess ? kBootScheduled
                                                                                     : kBootFailed;
  }
  std::string shortPath;
  if (Get().Files().GetShortPathName(path, &shortPath) != kErrorSuccess || shortPath.empty())
    return kBootFailed;
  return AddWininitRename("NUL=" + shortPath) ? kBootScheduled : kBootFailed;
}

int ScheduleBootMove(const std::string& source, const std::string* target) {
  if (source.empty()) return 0;
  const bool hasTarget = target && !target->empty();
  if (OsIsNt()) {
    return Get().Files().MoveFileAtBoot(source, hasTarget ? *target : std::string(), hasTarget) ==
                   kErrorSuccess
               ? 1
               : 0;
  }
  const std::string to = hasTarget ? ShortPath(*target) : std::string("NUL");
  return AddWininitRename(to + "=" + ShortPath(source)) ? 1 : 0;
}

int RemoveFile(const std::string& path) {
  if (path.empty() || !FileFound(path) || IsProtectedFile(path)) return 0;
  UnregisterDll(path);
  ForceDeleteFile(path);
  if (PathExists(path)) {
    const int result = BootDelete(path);
    // Only a scheduled deletion is a change worth a log line.
    if (result == kBootScheduled) LogFile(path, true);
    return result;
  }
  LogFile(path, false);
  return 0;
}

int RemoveFileAtBoot(const std::string& path) {
  if (path.empty() || !FileFound(path) || IsProtectedFile(path)) return 0;
  const bool deletedNow = ForceDeleteFile(path) != 0;
  const int result = BootDelete(path);
  if (result == kBootScheduled)
    LogFile(path, true);
  else if (deletedNow)
    LogFile(path, false);
  return result;
}

int DeleteFileOrBoot(const std::string& path) {
  auto& files = Get().Files();
  FileInfo info;
  if (path.empty() || files.GetInfo(path, &info) != kErrorSuccess) return 1;
  if (info.attributes & kFileAttributeReadonly)
    files.SetAttributes(path, info.attributes & ~kFileAttributeReadonly);
  if (files.DeleteFile(path) == kErrorSuccess) {
    LogFile(path, false);
    return 0;
  }
  if (IsNetworkPath(path)) return -1;
  if (ScheduleBootMove(path, nullptr)) {
    LogFile(path, true);
    return 2;
  }
  return -2;
}

int DeleteFileOrBoot(const std::string& path, bool scheduleAtOnce) {
  if (path.empty()) return 1;
  if (!scheduleAtOnce) {
    const long rc = Get().Files().DeleteFile(path);
    if (rc == kErrorSuccess) {
      LogFile(path, false);
      return 0;
    }
    if (rc != kErrorAccessDenied && rc != kErrorSharingViolation) return 1;
  }
  if (ScheduleBootMove(path, nullptr)) {
    LogFile(path, true);
    return 2;
  }
  return 1;
}

int DeleteSpecialFolderFile(uint32_t csidl, const std::string& name) {
  // 0 means "deleted now", so a folder that cannot be resolved answers as a
  // file that is not there (1), and a path without a short form is deleted by
  // its long form (a missing file then also answers 1).
  std::string folder = GetFolder(csidl);
  if (folder.empty() || name.empty()) return 1;
  if (!EndsWithBackslash(folder)) folder += "\\";
  std::string path = folder + name;
  TruncateToBuffer(path);
  return DeleteFileOrBoot(ShortPath(path));
}

bool KillFileWithHelper(const std::string& libraryPath, const std::string& path, bool* killOffered) {
  auto& helpers = Get().Helpers();
  platform::LibraryHandle karst = 0;
  {
    platform::EngineFolderAccess engineFolder;
    karst = helpers.Load(libraryPath);
  }
  if (killOffered) *killOffered = false;
  if (!karst) return false;
  using LoadProc = int (*)(int, int);
  using KillProc = int (*)(const char*, int, int);
  using UnloadProc = int (*)();
  auto load = reinterpret_cast<LoadProc>(helpers.GetProc(karst, "LoadFileKillDriver"));
  auto kill = reinterpret_cast<KillProc>(helpers.GetProc(karst, "KillFile"));
  auto unload = reinterpret_cast<UnloadProc>(helpers.GetProc(karst, "UnLoadMyDriver"));
  if (load) load(1, 1);
  if (kill) kill(path.c_str(), 1, 0);
  if (unload) unload();
  helpers.Free(karst);
  if (killOffered) *killOffered = kill != nullptr;
  return true;
}

std::string EngineWorkFolder() {
  std::string folder = ToLower(Get().System().GetEngineFolder());
  const size_t debug = folder.find("\\debug");
  if (debug != std::string::npos) folder.resize(debug);
  const size_t release = folder.find("\\release");
  if (release != std::string::npos) folder.resize(release);
  while (EndsWithBackslash(folder)) folder.pop_back();
  return folder;
}

}  // namespace talvor
