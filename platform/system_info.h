// Facts of the running system: version, user, environment, folders, memory, clock.
#pragma once

#include <cstdint>
#include <string>

#include <vector>

#include "platform/win32_types.h"
#include "platform/winsock.h"

namespace talvor::platform {

struct OsVersion {
  uint32_t platformId = kPlatformNt;
  uint32_t major = 5;
  uint32_t minor = 1;
  uint32_t build = 2600;
  std::string servicePack;  // szCSDVersion, e.g. "Service Pack 3"
};

struct MemoryStatus {
  uint32_t memoryLoad = 0;  // percent
  uint64_t totalPhysical = 0;
  uint64_t availablePhysical = 0;
  uint64_t totalPageFile = 0;
  uint64_t availablePageFile = 0;
  uint64_t totalVirtual = 0;
  uint64_t availableVirtual = 0;
};

// SYSTEMTIME.
struct SystemTime {
  uint16_t year = 0, month = 0, dayOfWeek = 0, day = 0;
  uint16_t hour = 0, minute = 0, second = 0, milliseconds = 0;
};

// The user profile whose registry and folders the machine shows as the
// current user's.
struct ProfileInfo {
  std::string name;         // the profile folder's name, e.g. "Alice"
  std::string sid;          // "S-1-5-21-..."; empty when unknown
  std::string windowsPath;  // the profile folder, e.g. "C:\\Users\\Alice"
};

class ISystemInfo {
 public:
  virtual ~ISystemInfo() = default;

  virtual OsVersion GetVersion() = 0;  // GetVersionExA
  virtual std::string GetUserName() = 0;
  virtual std::string GetComputerName() = 0;
  // ExpandEnvironmentStringsA: unknown variables stay as written.
  virtual std::string ExpandEnvironmentStrings(const std::string& text) = 0;
  // GetEnvironmentVariableA; false when unset.
  virtual bool GetEnvironmentVariable(const std::string& name, std::string* value) = 0;
  virtual MemoryStatus GetMemoryStatus() = 0;
  virtual SystemTime GetLocalTime() = 0;
  virtual SystemTime GetSystemTime() = 0;  // UTC
  virtual uint32_t GetTickCount() = 0;
  virtual uint32_t GetAnsiCodePage() = 0;  // GetACP: 936 for the engine's users

  virtual std::string GetWindowsDirectory() = 0;  // "C:\\WINDOWS", no trailing backslash
  virtual std::string GetSystemDirectory() = 0;   // "C:\\WINDOWS\\system32"
  virtual std::string GetTempPath() = 0;          // with its trailing backslash
  virtual std::string GetCurrentDirectory() = 0;
  virtual std::string GetHostExecutablePath() = 0;  // module file name of the host program
  // The folder of this library (the engine's own folder: library files, repair
  // log, helper libraries), with a trailing backslash.
  virtual std::string GetEngineFolder() = 0;
  // SHGetSpecialFolderPathA: false when the folder is unknown; `create` makes it.
  virtual bool GetSpecialFolder(uint32_t csidl, bool create, std::string* path) = 0;

  // Enables SeDebugPrivilege for the process; the result of the adjustment.
  virtual int EnableDebugPrivilege() = 0;
  // The engine's string resource `id` (LoadStringA on the engine's own module).
  // False when the backend has no string table; the engine then uses its own
  // copy of the same texts.
  virtual bool LoadStringResource(uint32_t id, std::string* text) { return false; }
  // The profile of the current user on an installation scanned from another
  // system; false on machines that do not tell it (the running system, a
  // described machine).
  virtual bool GetCurrentProfile(ProfileInfo* profile) { return false; }
  // The Winsock provider catalogue: WSCEnumProtocols with no filter, each
  // entry's path from WSCGetProviderPath. 0 on success; an error code (and
  // no entries) when the catalogue cannot be read. The default reads the
  // catalogue Windows keeps in the registry of the platform in use.
  virtual long EnumWinsockProviders(std::vector<WinsockProvider>* providers);
  // Unchecks the active-desktop component with these texts on the running
  // desktop when it shows web content (the Active Desktop object's
  // ModifyDesktopItem and ApplyChanges); true when it did. A machine without
  // a running desktop has nothing to update.
  virtual bool UncheckDesktopComponent(const std::string& source, const std::string& friendlyName,
                                       const std::string& subscribedUrl) {
    return false;
  }
  // OutputDebugStringA.
  virtual void OutputDebugString(const std::string& text) = 0;
  // Runs a command line as a hidden process and waits at most `timeoutMs`; false
  // when it could not be started.
  virtual bool RunHidden(const std::string& commandLine, uint32_t timeoutMs) = 0;
};

}  // namespace talvor::platform
