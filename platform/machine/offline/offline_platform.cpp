// The platform of an offline installation: the hive-backed registry, drive C:
// as the mounted folder (confined like every machine drive), the engine's
// folder beside it, and the facts read from the hives.
#include <memory>

#include "platform/codepage.h"
#include "platform/machine/builtin_helpers.h"
#include "platform/machine/machine_files.h"
#include "platform/machine/machine_platform.h"
#include "platform/machine/machine_state.h"
#include "platform/machine/offline/diagnostics.h"
#include "platform/machine/offline/offline_machine.h"
#include "platform/machine/offline/offline_open.h"
#include "platform/machine/pe_version.h"
#include "platform/machine/shell_link_file.h"

#if __has_include("platform/machine/helpers/stand_in_helpers.h")
#include "platform/machine/helpers/stand_in_helpers.h"
#define TALVOR_OFFLINE_STAND_IN_HELPERS 1
#endif

namespace talvor::machine {
namespace offline {
namespace {

class OfflineVersions : public platform::IVersionInfo {
 public:
  explicit OfflineVersions(platform::IFileSystem* files) : m_files(files) {}
  bool Read(const std::string& path, platform::VersionResource* out) override {
    std::string bytes;
    if (m_files->ReadFile(path, &bytes) != platform::kErrorSuccess) return false;
    return ParsePeVersionResource(bytes, out);
  }

 private:
  platform::IFileSystem* m_files;
};

class OfflineShellLinks : public platform::IShellLinks {
 public:
  explicit OfflineShellLinks(platform::IFileSystem* files) : m_files(files) {}
  bool Load(const std::string& path, platform::ShellLink* link) override {
    std::string bytes;
    if (m_files->ReadFile(path, &bytes) != platform::kErrorSuccess) return false;
    return ParseShellLink(bytes, link);
  }
  bool Resolve(const std::string& path, platform::ShellLink* link) override { return Load(path, link); }
  bool Save(const std::string& path, const platform::ShellLink& link) override {
    std::string bytes = SerializeShellLink(link);
    return !bytes.empty() &&
           m_files->WriteFile(path, bytes, platform::WriteMode::kCreateAlways) == platform::kErrorSuccess;
  }

 private:
  platform::IFileSystem* m_files;
};

// The installation's own DLLs cannot run here: only the engine's helper
// libraries, built into the backend, load.
class OfflineHelpers : public platform::IHelperLibraries {
 public:
  explicit OfflineHelpers(platform::IFileSystem* files) : m_files(files) {}
  platform::LibraryHandle Load(const std::string& path) override {
    platform::FileInfo info;
    if (m_files->GetInfo(path, &info) != platform::kErrorSuccess ||
        (info.attributes & platform::kFileAttributeDirectory))
      return 0;
    size_t cut = path.find_last_of("\\/");
    BuiltinGetProc proc = FindBuiltinHelper(cut == std::string::npos ? path : path.substr(cut + 1));
    if (!proc) return 0;
    platform::LibraryHandle handle = m_next++;
    m_loaded[handle] = proc;
    return handle;
  }
  void* GetProc(platform::LibraryHandle library, const std::string& name) override {
    auto it = m_loaded.find(library);
    return it == m_loaded.end() ? nullptr : it->second(name.c_str());
  }
  void Free(platform::LibraryHandle library) override { m_loaded.erase(library); }

 private:
  platform::IFileSystem* m_files;
  std::map<platform::LibraryHandle, BuiltinGetProc> m_loaded;
  platform::LibraryHandle m_next = 0x10000000;
};

class OfflineHostWindow : public platform::IHostWindow {
 public:
  bool IsWindow(void* hwnd) override { return hwnd != nullptr && CurrentHostProc() != nullptr; }
  intptr_t SendMessage(void* hwnd, unsigned int message, uintptr_t wparam, intptr_t lparam) override {
    HostProc proc = CurrentHostProc();
    return proc && hwnd ? proc(hwnd, message, wparam, lparam) : 0;
  }
  void PumpMessages() override {}
};

class DebugSystemInfo : public OfflineSystemInfo {
 public:
  using OfflineSystemInfo::OfflineSystemInfo;
  void OutputDebugString(const std::string& text) override { AddDebugOutput(text); }
};

class OfflinePlatform : public platform::IPlatform {
 public:
  OfflinePlatform(std::unique_ptr<OpenedInstallation> opened, const std::string& homeDir)
      : m_opened(std::move(opened)) {
    m_state = std::make_unique<MachineState>();
    m_state->Load(std::string(), nullptr);  // grants and attributes live in memory
    const Installation& inst = m_opened->installation;
    const OfflineProfile* user =
        m_opened->currentUser >= 0 ? &inst.profiles[m_opened->currentUser] : nullptr;
    OfflineFacts facts = ReadOfflineFacts(*m_opened->registry, inst, user, kEngineFolder);

    FileSystemSettings settings;
    settings.windowsDirectory = facts.windowsDir;
    settings.systemDirectory = facts.systemDir;
    settings.currentDirectory = facts.systemDir;
    settings.hostProgramFolder = kEngineMountRoot;
    for (const auto& entry : facts.environment)
      if (entry.first.size() == 4 && (entry.first[0] | 0x20) == 'p' && (entry.first[1] | 0x20) == 'a' &&
          (entry.first[2] | 0x20) == 't' && (entry.first[3] | 0x20) == 'h')
        settings.searchPath = entry.second;
    std::vector<DriveMount> mounts{{"C:", inst.root}};
    if (!homeDir.empty()) mounts.push_back({kEngineMountRoot, homeDir});
    // Deletions at the next boot go where Windows looks for them: the
    // installation's own Session Manager key.
    m_files = std::make_unique<MachineFiles>(std::move(mounts), settings, m_state.get(),
                                             m_opened->registry.get());
    m_system = std::make_unique<DebugSystemInfo>(std::move(facts), m_files.get());
    m_versions = std::make_unique<OfflineVersions>(m_files.get());
    m_links = std::make_unique<OfflineShellLinks>(m_files.get());
    m_helpers = std::make_unique<OfflineHelpers>(m_files.get());
#ifdef TALVOR_OFFLINE_STAND_IN_HELPERS
    RegisterStandInHelpers();
#endif
  }

  platform::IRegistry& Registry() override { return *m_opened->registry; }
  platform::IFileSystem& Files() override { return *m_files; }
  platform::ISystemInfo& System() override { return *m_system; }
  platform::IVersionInfo& Versions() override { return *m_versions; }
  platform::IShellLinks& ShellLinks() override { return *m_links; }
  platform::IHelperLibraries& Helpers() override { return *m_helpers; }
  platform::IHostWindow& HostWindow() override { return m_window; }

 private:
  std::unique_ptr<OpenedInstallation> m_opened;
  std::unique_ptr<MachineState> m_state;
  std::unique_ptr<MachineFiles> m_files;
  std::unique_ptr<DebugSystemInfo> m_system;
  std::unique_ptr<OfflineVersions> m_versions;
  std::unique_ptr<OfflineShellLinks> m_links;
  std::unique_ptr<OfflineHelpers> m_helpers;
  OfflineHostWindow m_window;
};

}  // namespace
}  // namespace offline

namespace {
std::string& LastDirectorySlot() {
  static std::string dir;
  return dir;
}
}  // namespace

std::string LastOfflineDirectory() { return LastDirectorySlot(); }

std::unique_ptr<platform::IPlatform> OpenOfflineInstallation(const std::string& dir,
                                                             const std::string& userName,
                                                             std::string* error) {
  LastDirectorySlot() = dir;
  std::string message;
  auto opened = offline::OpenInstallationRegistry(dir, userName, &message);
  if (!opened) {
    if (error) *error = message;
    return nullptr;
  }
  for (const std::string& warning : offline::Warnings())
    AddDebugOutput("Talvor: " + platform::Utf8ToGbk(warning));
  return std::make_unique<offline::OfflinePlatform>(std::move(opened), EngineHomeDir());
}

}  // namespace talvor::machine
