/*
 * Serves process, driver and socket queries from a machine's description. The constructors copy
 * the described lists, which are not altered later; whether a process still runs is asked of
 * MachineState at each query, so one ended through Terminate also loses its rows in the network
 * tables when both classes share that state. A caller opens a process by id and gets a handle that
 * carries the requested access bits; the detail queries pass it to Find, which checks handle,
 * rights and life in that order. Drivers come from the registry's service keys, joined with the
 * described states.
 */
#include "platform/machine/machine_processes.h"

#include <cstdlib>

#include "platform/machine/unicode_text.h"

namespace talvor::machine {
namespace {

using platform::ProcessHandle;

// The rights a process marked accessDenied still gives; Open refuses it a request with any bit
// outside this mask.
constexpr uint32_t kQueryRights =
    platform::kProcessQueryInformation | platform::kProcessQueryLimitedInformation | platform::kProcessVmRead;

// Cuts after the last backslash: "C:\Windows\explorer.exe" gives "explorer.exe", and a name
// without a backslash comes back whole.
std::string FileNamePart(const std::string& path) {
  const size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The type is compared as a whole number, not as flags, so an ordinary service of type 16 is left
// out.
bool IsDriverType(uint32_t type) { return type == 1 || type == 2 || type == 8; }

}  // namespace

// Reads four parts of one to three digits, each at most 255. The result is built in a local and
// copied out at the end, so *address keeps its old value when the text is refused.
bool ParseIpv4(const std::string& text, platform::Ipv4Address* address) {
  platform::Ipv4Address out;
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - at < 3) ++end;
    // No digit was found, as in "1..2.3" or an empty text.
    if (end == at) return false;
    const int value = std::atoi(text.substr(at, end - at).c_str());
    if (value > 255) return false;
    out.octets[part] = static_cast<uint8_t>(value);
    if (part < 3) {
      // The digit loop stops after three, so "1234.0.0.1" fails here: the character after "123" is
      // '4', not a dot.
      if (end >= text.size() || text[end] != '.') return false;
      ++end;
    } else if (end != text.size()) {
      return false;
    }
    at = end;
  }
  *address = out;
  return true;
}

// The service name is lower-cased before it is looked up in `running`, so that map must have
// lower-case names, as the MachineProcesses constructor makes them.
bool RegistryDrivers(platform::IRegistry& registry, const std::map<std::string, uint32_t>& running,
                     std::vector<platform::DriverEntry>* drivers) {
  drivers->clear();
  platform::KeyHandle services = 0;
  if (registry.OpenKey(platform::kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services",
                       platform::kKeyRead, &services) != platform::kErrorSuccess)
    return true;  // a registry without services knows no drivers
  std::string name;
  for (uint32_t index = 0; registry.EnumKey(services, index, &name) == platform::kErrorSuccess; ++index) {
    platform::KeyHandle key = 0;
    if (registry.OpenKey(services, name, platform::kKeyRead, &key) != platform::kErrorSuccess) continue;
    uint32_t type = 0;
    std::string data;
    const bool typed = registry.QueryValue(key, "Type", &type, &data) == platform::kErrorSuccess &&
                       type == platform::kRegDword && data.size() >= 4;
    // Closed before the result is judged, so that a skipped service leaves no handle open.
    registry.CloseKey(key);
    if (!typed) continue;
    // A REG_DWORD is stored low byte first: 02 00 00 00 gives 2. The casts to uint8_t keep a byte
    // of 0x80 or more from being sign-extended, and the top byte is widened to unsigned before its
    // shift by 24.
    const uint32_t serviceType = static_cast<uint8_t>(data[0]) | static_cast<uint8_t>(data[1]) << 8 |
                                 static_cast<uint8_t>(data[2]) << 16 |
                                 static_cast<uint32_t>(static_cast<uint8_t>(data[3])) << 24;
    if (!IsDriverType(serviceType)) continue;
    platform::DriverEntry entry;
    entry.name = name;
    auto state = running.find(LowerAscii(name));
    entry.state = state == running.end() ? platform::kServiceStopped : state->second;
    drivers->push_back(entry);
  }
  registry.CloseKey(services);
  return true;
}

MachineProcesses::MachineProcesses(const MachineConfig& config, MachineState* state,
                                   platform::IRegistry* registry, std::string hostProcess)
    : m_processes(config.processes),
      m_state(state),
      m_registry(registry),
      m_hostProcess(std::move(hostProcess)),
      m_fullImageName(config.os.platformId == platform::kPlatformNt && config.os.major >= 6) {
  // With a duplicate id, emplace leaves the first entry in place, so handles refer to the first
  // process. A duplicate driver name works the other way: the last state wins.
  for (size_t i = 0; i < m_processes.size(); ++i) m_byPid.emplace(m_processes[i].pid, i);
  for (const MachineDriver& driver : config.drivers) m_driverStates[LowerAscii(driver.name)] = driver.state;
}

const MachineProcess* MachineProcesses::Running(uint32_t pid) const {
  auto it = m_byPid.find(pid);
  if (it == m_byPid.end() || (m_state && m_state->ProcessEnded(pid))) return nullptr;
  return &m_processes[it->second];
}

// One bit in common with `needed` is enough, so a mask of two rights means either of them. The
// pointer refers into m_processes and the caller does not own it.
const MachineProcess* MachineProcesses::Find(ProcessHandle process, uint32_t needed) const {
  auto it = m_open.find(process);
  if (it == m_open.end() || (it->second.access & needed) == 0) return nullptr;
  return Running(it->second.pid);
}

bool MachineProcesses::Snapshot(std::vector<platform::ProcessEntry>* entries) {
  entries->clear();
  for (const MachineProcess& p : m_processes) {
    if (m_state && m_state->ProcessEnded(p.pid)) continue;
    platform::ProcessEntry entry;
    entry.pid = p.pid;
    entry.parentPid = p.parentPid;
    entry.exeFile = p.name.empty() ? FileNamePart(p.imagePath) : p.name;
    entries->push_back(entry);
  }
  return true;
}

bool MachineProcesses::EnumProcessIds(std::vector<uint32_t>* ids, size_t limit) {
  ids->clear();
  for (const MachineProcess& p : m_processes) {
    // The limit counts stored ids, so ended processes take no room in it.
    if (ids->size() >= limit) break;
    if (!(m_state && m_state->ProcessEnded(p.pid))) ids->push_back(p.pid);
  }
  return true;
}

// Returns 0 on failure. Handles count up from 0x500 and a closed number is not given out again, so
// a stale handle cannot reach another process.
ProcessHandle MachineProcesses::Open(uint32_t pid, uint32_t access) {
  const MachineProcess* p = Running(pid);
  if (!p || access == 0) return 0;
  // A process that refuses full access (a self-protecting one) still lets
  // its facts be queried and read, but not be written to or ended.
  if (p->accessDenied && (access & ~kQueryRights) != 0) return 0;
  const ProcessHandle handle = m_next++;
  m_open[handle] = {pid, access};
  return handle;
}

void MachineProcesses::Close(ProcessHandle process) { m_open.erase(process); }

bool MachineProcesses::ModuleFileName(ProcessHandle process, std::string* path) {
  const MachineProcess* p =
      Find(process, platform::kProcessQueryInformation | platform::kProcessVmRead);
  if (!p || p->imagePath.empty()) return false;
  *path = p->imagePath;
  return true;
}

// Accepts the limited query right, which ModuleFileName does not, but fails on systems before
// Windows Vista.
bool MachineProcesses::FullImageName(ProcessHandle process, std::string* path) {
  if (!m_fullImageName) return false;
  const MachineProcess* p =
      Find(process, platform::kProcessQueryLimitedInformation | platform::kProcessQueryInformation);
  if (!p || p->imagePath.empty()) return false;
  *path = p->imagePath;
  return true;
}

bool MachineProcesses::CommandLine(ProcessHandle process, std::string* commandLine) {
  const MachineProcess* p = Find(process, platform::kProcessVmRead);
  if (!p || p->commandLine.empty()) return false;
  *commandLine = p->commandLine;
  return true;
}

bool MachineProcesses::Owner(ProcessHandle process, std::string* account) {
  const MachineProcess* p = Find(process, platform::kProcessQueryInformation);
  if (!p || p->owner.empty()) return false;
  *account = p->owner;
  return true;
}

bool MachineProcesses::WorkingSet(ProcessHandle process, uint64_t* bytes) {
  const MachineProcess* p = Find(process, platform::kProcessQueryInformation);
  if (!p || p->workingSet == 0) return false;
  *bytes = p->workingSet;
  return true;
}

// The main image comes first, then the described modules in their order until the limit is
// reached.
bool MachineProcesses::Modules(ProcessHandle process, std::vector<std::string>* paths, size_t limit) {
  paths->clear();
  const MachineProcess* p =
      Find(process, platform::kProcessQueryInformation | platform::kProcessVmRead);
  if (!p || p->imagePath.empty()) return false;
  paths->push_back(p->imagePath);
  for (const MachineModule& module : p->modules) {
    if (paths->size() >= limit) break;
    paths->push_back(module.path);
  }
  return true;
}

// The handle stays in m_open until Close, but Find returns null for it once the state has the
// process as ended. The exit code is not used.
bool MachineProcesses::Terminate(ProcessHandle process, uint32_t) {
  auto it = m_open.find(process);
  if (it == m_open.end() || !(it->second.access & platform::kProcessTerminate)) return false;
  if (!Running(it->second.pid)) return false;
  return m_state && m_state->EndProcess(it->second.pid);
}

// Finds the engine's own process by comparing image paths without regard to case; the first one
// still running wins, and 0 means none matches.
uint32_t MachineProcesses::CurrentProcessId() {
  for (const MachineProcess& p : m_processes)
    if (!p.imagePath.empty() && EqualsNoCase(p.imagePath, m_hostProcess) &&
        !(m_state && m_state->ProcessEnded(p.pid)))
      return p.pid;
  return 0;
}

bool MachineProcesses::Drivers(std::vector<platform::DriverEntry>* drivers) {
  if (!m_registry) {
    drivers->clear();
    return true;
  }
  return RegistryDrivers(*m_registry, m_driverStates, drivers);
}

MachineNetwork::MachineNetwork(const MachineConfig& config, const MachineState* state)
    : m_connections(config.connections), m_state(state) {}

// Rows keep the order of the description. An address that ParseIpv4 refuses leaves that field of
// the row at its initial value, and the row is still listed.
bool MachineNetwork::TcpTable(std::vector<platform::TcpRow>* rows) {
  rows->clear();
  for (const MachineConnection& c : m_connections) {
    if (c.protocol != "tcp" || (m_state && m_state->ProcessEnded(c.pid))) continue;
    platform::TcpRow row;
    row.state = c.state;
    ParseIpv4(c.localAddress, &row.localAddress);
    ParseIpv4(c.remoteAddress, &row.remoteAddress);
    row.localPort = c.localPort;
    row.remotePort = c.remotePort;
    row.pid = c.pid;
    rows->push_back(row);
  }
  return true;
}

bool MachineNetwork::UdpTable(std::vector<platform::UdpRow>* rows) {
  rows->clear();
  for (const MachineConnection& c : m_connections) {
    if (c.protocol != "udp" || (m_state && m_state->ProcessEnded(c.pid))) continue;
    platform::UdpRow row;
    ParseIpv4(c.localAddress, &row.localAddress);
    row.localPort = c.localPort;
    row.pid = c.pid;
    rows->push_back(row);
  }
  return true;
}

}  // namespace talvor::machine
