// System facts of an offline installation, taken from its hives: version and
// service pack, computer and user name, the environment Windows would build
// for the user, the special folders; live facts (memory, processes) are empty.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/machine/offline/installation.h"
#include "platform/registry.h"
#include "platform/system_info.h"

namespace talvor::machine::offline {

struct OfflineFacts {
  platform::OsVersion version;
  std::string userName;
  std::string computerName;
  uint32_t codePage = 936;
  std::string windowsDir;  // "C:\\WINDOWS"
  std::string systemDir;   // "C:\\WINDOWS\\system32"
  std::string tempPath;    // with a trailing backslash
  std::string engineFolder;  // Windows path with a trailing backslash
  std::string hostExecutable;
  // Names as written; looked up without regard to case.
  std::vector<std::pair<std::string, std::string>> environment;
  std::map<uint32_t, std::string> folders;  // by CSIDL
  bool hasProfile = false;        // a user profile is HKEY_CURRENT_USER
  platform::ProfileInfo profile;  // that profile
};

// Reads the facts through `registry` (the installation's own view, with
// HKEY_CURRENT_USER as `user`, which may be null).
OfflineFacts ReadOfflineFacts(platform::IRegistry& registry, const Installation& installation,
                              const OfflineProfile* user, const std::string& engineFolder);

// Expands %NAME% from `environment` (names without regard to case); unknown
// names stay as written.
std::string ExpandWith(const std::vector<std::pair<std::string, std::string>>& environment,
                       const std::string& text);

class OfflineSystemInfo : public platform::ISystemInfo {
 public:
  // `files` (may be null) makes special folders asked for with `create`.
  OfflineSystemInfo(OfflineFacts facts, platform::IFileSystem* files);

  platform::OsVersion GetVersion() override { return m_facts.version; }
  std::string GetUserName() override { return m_facts.userName; }
  std::string GetComputerName() override { return m_facts.computerName; }
  std::string ExpandEnvironmentStrings(const std::string& text) override;
  bool GetEnvironmentVariable(const std::string& name, std::string* value) override;
  platform::MemoryStatus GetMemoryStatus() override { return platform::MemoryStatus(); }
  platform::SystemTime GetLocalTime() override;
  platform::SystemTime GetSystemTime() override;
  uint32_t GetTickCount() override;
  uint32_t GetAnsiCodePage() override { return m_facts.codePage; }
  std::string GetWindowsDirectory() override { return m_facts.windowsDir; }
  std::string GetSystemDirectory() override { return m_facts.systemDir; }
  std::string GetTempPath() override { return m_facts.tempPath; }
  std::string GetCurrentDirectory() override { return m_facts.systemDir; }
  std::string GetHostExecutablePath() override { return m_facts.hostExecutable; }
  std::string GetEngineFolder() override { return m_facts.engineFolder; }
  bool GetCurrentProfile(platform::ProfileInfo* profile) override {
    if (!m_facts.hasProfile) return false;
    *profile = m_facts.profile;
    return true;
  }
  bool GetSpecialFolder(uint32_t csidl, bool create, std::string* path) override;
  // No process of the installation runs: there is nothing to adjust.
  int EnableDebugPrivilege() override { return 1; }
  void OutputDebugString(const std::string& text) override;
  // Programs of the installation cannot be started from here.
  bool RunHidden(const std::string& commandLine, uint32_t timeoutMs) override { return false; }

  const OfflineFacts& Facts() const { return m_facts; }

 private:
  OfflineFacts m_facts;
  platform::IFileSystem* m_files;
};

}  // namespace talvor::machine::offline
