// The live state of a described machine: its processes, loaded drivers and
// network endpoints as machine.json gives them, less the processes a repair
// ended (kept in machine-state.json, so a second open sees them gone).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/machine/host_network.h"
#include "platform/machine/machine_config.h"
#include "platform/machine/machine_state.h"
#include "platform/platform.h"

namespace talvor::machine {

// The drivers the service control manager of `registry` knows: every
// subkey of HKLM\SYSTEM\CurrentControlSet\Services whose Type is a driver
// type (kernel 1, file system 2, recognizer 8), in key order, with the state
// `running` gives by name (any case), else stopped.
bool RegistryDrivers(platform::IRegistry& registry, const std::map<std::string, uint32_t>& running,
                     std::vector<platform::DriverEntry>* drivers);

class MachineProcesses final : public platform::IProcesses {
 public:
  // `hostProcess`: the image path of the process the engine runs in.
  MachineProcesses(const MachineConfig& config, MachineState* state, platform::IRegistry* registry,
                   std::string hostProcess);

  bool Snapshot(std::vector<platform::ProcessEntry>* entries) override;
  bool EnumProcessIds(std::vector<uint32_t>* ids, size_t limit) override;
  platform::ProcessHandle Open(uint32_t pid, uint32_t access) override;
  void Close(platform::ProcessHandle process) override;
  bool ModuleFileName(platform::ProcessHandle process, std::string* path) override;
  bool FullImageName(platform::ProcessHandle process, std::string* path) override;
  bool CommandLine(platform::ProcessHandle process, std::string* commandLine) override;
  bool Owner(platform::ProcessHandle process, std::string* account) override;
  bool WorkingSet(platform::ProcessHandle process, uint64_t* bytes) override;
  bool Modules(platform::ProcessHandle process, std::vector<std::string>* paths, size_t limit) override;
  bool Terminate(platform::ProcessHandle process, uint32_t exitCode) override;
  uint32_t CurrentProcessId() override;
  bool Drivers(std::vector<platform::DriverEntry>* drivers) override;
  // A described machine's paths are the machine's own: nothing is redirected.
  bool DisableFileRedirection(uintptr_t*) override { return false; }
  void RevertFileRedirection(uintptr_t) override {}

 private:
  struct Opened {
    uint32_t pid;
    uint32_t access;
  };
  // The running process behind a handle (null once it ended or for a bad handle).
  const MachineProcess* Find(platform::ProcessHandle process, uint32_t needed) const;
  const MachineProcess* Running(uint32_t pid) const;

  std::vector<MachineProcess> m_processes;
  std::map<uint32_t, size_t> m_byPid;  // first process of each id
  std::map<std::string, uint32_t> m_driverStates;
  MachineState* m_state;
  platform::IRegistry* m_registry;
  std::string m_hostProcess;
  bool m_fullImageName;  // QueryFullProcessImageNameA exists from Windows Vista on
  std::map<platform::ProcessHandle, Opened> m_open;
  platform::ProcessHandle m_next = 0x500;
};

class MachineNetwork final : public platform::INetwork {
 public:
  MachineNetwork(const MachineConfig& config, const MachineState* state);
  bool TcpTable(std::vector<platform::TcpRow>* rows) override;
  bool UdpTable(std::vector<platform::UdpRow>* rows) override;
  // The lookup asks from this host (host_network.h): the machine's own
  // adapters (machine.json "adapters") describe another computer.
  bool GetConnectedState(uint32_t* flags) override { return HostConnectedState(flags); }
  bool FetchPageHead(const std::string& url, size_t maxBytes, unsigned timeoutSeconds,
                     std::string* head) override {
    return HostFetchPageHead(url, maxBytes, timeoutSeconds, head);
  }

 private:
  std::vector<MachineConnection> m_connections;
  const MachineState* m_state;
};

// "a.b.c.d" to an address; false for any other text.
bool ParseIpv4(const std::string& text, platform::Ipv4Address* address);

}  // namespace talvor::machine
