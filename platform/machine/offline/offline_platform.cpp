// The platform of an offline installation: the hive-backed registry, drive C:
// as the mounted folder (confined like every machine drive), the engine's
// folder beside it, and the facts read from the hives.
#include <memory>

#include "platform/codepage.h"
#include "platform/machine/file_services.h"
#include "platform/machine/host_network.h"
#include "platform/machine/machine_files.h"
#include "platform/machine/machine_options.h"
#include "platform/machine/machine_platform.h"
#include "platform/machine/machine_services.h"
#include "platform/machine/machine_processes.h"
#include "platform/machine/machine_state.h"
#include "platform/machine/offline/diagnostics.h"
#include "platform/machine/offline/offline_machine.h"
#include "platform/machine/offline/offline_open.h"
#include "platform/machine/read_only_platform.h"
#include "talvor/talvor.h"


namespace talvor::machine {
namespace offline {
namespace {

class DebugSystemInfo : public OfflineSystemInfo {
 public:
  using OfflineSystemInfo::OfflineSystemInfo;
  void OutputDebugString(const std::string& text) override { AddDebugOutput(text); }
};

class OfflinePlatform : public FileBackedPlatform {
 public:
  OfflinePlatform(std::unique_ptr<OpenedInstallation> opened, const std::string& homeDir)
      : m_opened(std::move(opened)), m_services(*m_opened->registry, m_stopped) {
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
    if (!homeDir.empty()) mounts.push_back({kEngineMountRoot, homeDir, true});
    // Deletions at the next boot go where Windows looks for them: the
    // installation's own Session Manager key.
    UseFiles(std::make_unique<MachineFiles>(std::move(mounts), settings, m_state.get(),
                                            m_opened->registry.get()));
    m_system = std::make_unique<DebugSystemInfo>(std::move(facts), FileSystem());
  }

  platform::IRegistry& Registry() override { return *m_opened->registry; }
  platform::ISystemInfo& System() override { return *m_system; }
  // Services and drivers of the SYSTEM hive; an offline installation runs
  // none of them.
  platform::IServices& Services() override { return m_services; }
  platform::IProcesses& Processes() override { return m_processes; }
  platform::INetwork& Network() override { return m_network; }

 private:
  // An installation that is not running has no processes, no loaded modules
  // and no connections; the drivers its service control manager would know
  // come from its SYSTEM hive, all stopped.
  class OfflineProcesses final : public platform::IProcesses {
   public:
    explicit OfflineProcesses(platform::IRegistry& registry) : m_registry(registry) {}
    bool Snapshot(std::vector<platform::ProcessEntry>* e) override { return m_none.Snapshot(e); }
    bool EnumProcessIds(std::vector<uint32_t>* ids, size_t limit) override {
      return m_none.EnumProcessIds(ids, limit);
    }
    platform::ProcessHandle Open(uint32_t, uint32_t) override { return 0; }
    void Close(platform::ProcessHandle) override {}
    bool ModuleFileName(platform::ProcessHandle, std::string*) override { return false; }
    bool FullImageName(platform::ProcessHandle, std::string*) override { return false; }
    bool CommandLine(platform::ProcessHandle, std::string*) override { return false; }
    bool Owner(platform::ProcessHandle, std::string*) override { return false; }
    bool WorkingSet(platform::ProcessHandle, uint64_t*) override { return false; }
    bool Modules(platform::ProcessHandle, std::vector<std::string>*, size_t) override { return false; }
    bool Terminate(platform::ProcessHandle, uint32_t) override { return false; }
    uint32_t CurrentProcessId() override { return 0; }
    bool Drivers(std::vector<platform::DriverEntry>* drivers) override {
      return RegistryDrivers(m_registry, {}, drivers);
    }
    bool DisableFileRedirection(uintptr_t*) override { return false; }
    void RevertFileRedirection(uintptr_t) override {}

   private:
    platform::IRegistry& m_registry;
    platform::NoProcesses m_none;
  };
  std::unique_ptr<OpenedInstallation> m_opened;
  StoppedServices m_stopped;
  RegistryServices m_services;
  std::unique_ptr<MachineState> m_state;
  std::unique_ptr<DebugSystemInfo> m_system;
  OfflineProcesses m_processes{*m_opened->registry};  // after m_opened, which it reads
  HostOnlyNetwork m_network;  // the online lookup asks from this host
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
  auto platform = std::make_unique<offline::OfflinePlatform>(std::move(opened), EngineHomeDir());
  // Scanning a copy of a disk changes nothing on it unless the host asked
  // for the scan-time changes (TALVOR_MACHINE_SCAN_CHANGES).
  if (MachineOpenFlags() & TALVOR_MACHINE_SCAN_CHANGES) return platform;
  return KeepScansFromWriting(std::move(platform));
}

}  // namespace talvor::machine
