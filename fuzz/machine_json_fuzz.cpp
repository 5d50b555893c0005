// Fuzzes the machine.json loader and the live state built from it: any text
// either fails with an error or gives facts from which the default folders,
// the process snapshot, every process fact and the endpoint tables can be
// read without a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// The loader's own sources are compiled into this target, so that they carry
// the fuzzer's coverage instrumentation (the engine library does not).
#include "platform/machine/codepage_iconv.cpp"
#include "platform/machine/machine_config.cpp"
#include "platform/machine/machine_processes.cpp"
#include "platform/machine/machine_state.cpp"
#include "platform/machine/reg_file.cpp"
#include "platform/machine/unicode_text.cpp"

namespace {

void ReadLiveState(const talvor::machine::MachineConfig& config) {
  using namespace talvor;
  machine::MachineProcesses processes(config, nullptr, nullptr, config.hostProcess);
  std::vector<platform::ProcessEntry> entries;
  if (!processes.Snapshot(&entries) || entries.size() != config.processes.size()) std::abort();
  for (const platform::ProcessEntry& entry : entries) {
    const platform::ProcessHandle handle = processes.Open(entry.pid, platform::kProcessAllAccess);
    const platform::ProcessHandle query = processes.Open(entry.pid, platform::kProcessQueryInformation |
                                                                        platform::kProcessVmRead);
    if (!query) std::abort();  // every listed process can be queried
    std::string text;
    uint64_t bytes = 0;
    std::vector<std::string> modules;
    processes.ModuleFileName(query, &text);
    processes.CommandLine(query, &text);
    processes.Owner(query, &text);
    processes.WorkingSet(query, &bytes);
    processes.Modules(query, &modules, 1024);
    if (modules.size() > 1024) std::abort();
    processes.Terminate(handle, 0);  // without a state: never ends anything
    processes.Close(handle);
    processes.Close(query);
  }
  std::vector<uint32_t> ids;
  processes.EnumProcessIds(&ids, 1024);
  processes.CurrentProcessId();
  machine::MachineNetwork network(config, nullptr);
  std::vector<platform::TcpRow> tcp;
  std::vector<platform::UdpRow> udp;
  network.TcpTable(&tcp);
  network.UdpTable(&udp);
  if (tcp.size() + udp.size() != config.connections.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvor::machine;
  std::string text(reinterpret_cast<const char*>(data), size);
  MachineConfig config;
  std::string error;
  if (!ParseMachineConfig(text, "machine.json", &config, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  auto folders = DefaultSpecialFolders(config);
  if (folders.empty()) std::abort();
  ReadLiveState(config);
  return 0;
}
