/*
 * Answers service-manager calls from the registry: a service is a subkey of the Services key with
 * a readable "Type" value, and its configuration is read from that key's values. Whether it runs
 * is not in those values but comes from a separate live-state source, which either reports every
 * service stopped or puts recorded states over declared ones. Callers open a manager handle first,
 * then use it to list services or open one by name. A service handle keeps just the name, so each
 * query, stop or delete opens the key anew. Stopping and deleting are linked by a flag value in
 * the service's key.
 */
#include "platform/machine/machine_services.h"

#include <algorithm>

#include "platform/machine/machine_config.h"
#include "platform/machine/machine_state.h"
#include "platform/machine/unicode_text.h"

namespace talvor::machine {

using namespace platform;

const char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services";

namespace {

constexpr uint32_t kAcceptStop = 1;  // SERVICE_ACCEPT_STOP
// Written by DeleteService when the service is not stopped, and read by Control, which removes the
// key once the stop has been recorded.
constexpr char kDeleteFlag[] = "DeleteFlag";

// Text of a stored string value: up to its first NUL.
std::string StoredText(const std::string& raw) {
  // Registry strings usually carry their terminator in the data. For a multi-string this keeps
  // just the first entry: "a\0b\0\0" gives "a".
  const size_t nul = raw.find('\0');
  return nul == std::string::npos ? raw : raw.substr(0, nul);
}

// On failure `*text` keeps what it held, so callers can preset a default. An empty string counts
// as success, which is why the display-name callers test for empty as well.
bool ReadText(IRegistry& registry, KeyHandle key, const char* name, std::string* text) {
  uint32_t type = 0;
  std::string raw;
  if (registry.QueryValue(key, name, &type, &raw) != kErrorSuccess) return false;
  if (type != kRegSz && type != kRegExpandSz && type != kRegMultiSz) return false;
  *text = StoredText(raw);
  return true;
}

// Decodes the value low byte first: 2C 01 00 00 gives 300. The casts through unsigned char stop
// bytes of 0x80 and above from sign-extending into the higher ones. A missing value, another type
// or fewer than four bytes returns false and leaves `*value` as it was.
bool ReadDword(IRegistry& registry, KeyHandle key, const char* name, uint32_t* value) {
  uint32_t type = 0;
  std::string raw;
  if (registry.QueryValue(key, name, &type, &raw) != kErrorSuccess) return false;
  if (type != kRegDword || raw.size() < 4) return false;
  *value = static_cast<uint32_t>(static_cast<unsigned char>(raw[0])) |
           static_cast<uint32_t>(static_cast<unsigned char>(raw[1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(raw[2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(raw[3])) << 24;
  return true;
}

std::string DwordBytes(uint32_t value) {
  std::string bytes(4, '\0');
  // Low byte first, the order ReadDword expects: 1 becomes 01 00 00 00.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// Whatever is not stopped counts as active, pending states included. Both bits set match every
// service; neither bit matches none.
bool StateMatches(uint32_t wanted, uint32_t state) {
  const bool active = state != kServiceStopped;
  return ((wanted & kServiceActive) && active) || ((wanted & kServiceInactive) && !active);
}

}  // namespace

void StoppedServices::Get(const std::string&, uint32_t* state, uint32_t* pid) const {
  *state = kServiceStopped;
  *pid = 0;
}

// Names are keyed in lower case, so lookups ignore ASCII case and a later duplicate replaces an
// earlier one.
DescribedServices::DescribedServices(const std::vector<MachineService>& declared, MachineState* state)
    : m_state(state) {
  for (const MachineService& service : declared)
    m_declared[LowerAscii(service.name)] = {service.state, service.pid};
}

// A state recorded through Set wins over the declared one; a name found in neither is stopped with
// process id 0.
void DescribedServices::Get(const std::string& name, uint32_t* state, uint32_t* pid) const {
  const std::string lower = LowerAscii(name);
  if (m_state && m_state->GetServiceState(lower, state, pid)) return;
  auto it = m_declared.find(lower);
  *state = it == m_declared.end() ? kServiceStopped : it->second.state;
  *pid = it == m_declared.end() ? 0 : it->second.pid;
}

// Returns false when there is no machine state to record in; Control then reports the stop as
// refused.
bool DescribedServices::Set(const std::string& name, uint32_t state, uint32_t pid) {
  return m_state && m_state->SetServiceState(LowerAscii(name), state, pid);
}

// Checks the kind as well as the number, so a service handle passed as a manager is rejected, and
// the reverse. The pointer refers to the table's own entry and must not be used after that handle
// is closed.
const RegistryServices::Handle* RegistryServices::Find(ScHandle handle, bool manager) const {
  auto it = m_handles.find(handle);
  if (it == m_handles.end() || it->second.manager != manager) return nullptr;
  return &it->second;
}

long RegistryServices::OpenManager(uint32_t, ScHandle* out) {
  if (!out) return kErrorInvalidParameter;
  *out = m_next++;
  m_handles[*out] = {true, std::string()};
  return kErrorSuccess;
}

// On success the caller owns `*key` and must close it. A missing key is reported as a missing
// service; other errors, such as a denied access, pass through unchanged.
long RegistryServices::OpenKey(const std::string& name, uint32_t access, KeyHandle* key) {
  // A name holding a backslash would reach another key than the service's.
  if (name.empty() || name.find('\\') != std::string::npos) return kErrorServiceDoesNotExist;
  const long rc = m_registry.OpenKey(kHkeyLocalMachine, std::string(kServicesKey) + "\\" + name, access, key);
  if (rc == kErrorFileNotFound || rc == kErrorPathNotFound) return kErrorServiceDoesNotExist;
  return rc;
}

long RegistryServices::OpenService(ScHandle manager, const std::string& name, uint32_t, ScHandle* out) {
  if (!Find(manager, true) || !out) return kErrorInvalidHandle;
  KeyHandle key = 0;
  if (const long rc = OpenKey(name, kKeyRead, &key)) return rc;
  uint32_t type = 0;
  const bool isService = ReadDword(m_registry, key, "Type", &type);
  // Closed before the type check so that both outcomes release the key.
  m_registry.CloseKey(key);
  // A subkey without a type (a group or an enumeration key) is no service.
  if (!isService) return kErrorServiceDoesNotExist;
  *out = m_next++;
  m_handles[*out] = {false, name};
  return kErrorSuccess;
}

void RegistryServices::CloseHandle(ScHandle handle) { m_handles.erase(handle); }

// Takes an open key and leaves it open. Without a readable "Type" the field keeps its default.
// Stop is listed as accepted only in the running state, not in a pending one.
ServiceStatus RegistryServices::StatusOf(KeyHandle key, const std::string& name) const {
  ServiceStatus status;
  ReadDword(m_registry, key, "Type", &status.serviceType);
  uint32_t pid = 0;
  m_live.Get(name, &status.currentState, &pid);
  if (status.currentState == kServiceRunning) status.controlsAccepted = kAcceptStop;
  return status;
}

long RegistryServices::EnumServices(ScHandle manager, uint32_t serviceType, uint32_t serviceState,
                                    std::vector<ServiceEntry>* entries) {
  if (!Find(manager, true) || !entries) return kErrorInvalidHandle;
  entries->clear();
  KeyHandle services = 0;
  // No Services key: a machine without services.
  if (m_registry.OpenKey(kHkeyLocalMachine, kServicesKey, kKeyRead, &services) != kErrorSuccess)
    return kErrorSuccess;
  std::string name;
  for (uint32_t index = 0; m_registry.EnumKey(services, index, &name) == kErrorSuccess; ++index) {
    KeyHandle key = 0;
    // A key that cannot be opened is left out and does not end the listing.
    if (m_registry.OpenKey(services, name, kKeyRead, &key) != kErrorSuccess) continue;
    uint32_t type = 0;
    // `serviceType` is a bit mask: with 0x30, a service of type 0x10 is listed and one of type 0x1
    // is not.
    if (ReadDword(m_registry, key, "Type", &type) && (type & serviceType)) {
      ServiceEntry entry;
      entry.serviceName = name;
      if (!ReadText(m_registry, key, "DisplayName", &entry.displayName) || entry.displayName.empty())
        entry.displayName = name;
      entry.status = StatusOf(key, name);
      uint32_t state = 0;
      // StatusOf drops the process id, so it is fetched here.
      m_live.Get(name, &state, &entry.processId);
      if (state == kServiceStopped) entry.processId = 0;
      if (StateMatches(serviceState, entry.status.currentState)) entries->push_back(std::move(entry));
    }
    m_registry.CloseKey(key);
  }
  m_registry.CloseKey(services);
  // The manager keeps its database sorted by name.
  std::stable_sort(entries->begin(), entries->end(), [](const ServiceEntry& a, const ServiceEntry& b) {
    // Compared in lower case, since plain byte order would put "Zeta" before "alpha".
    return LowerAscii(a.serviceName) < LowerAscii(b.serviceName);
  });
  return kErrorSuccess;
}

long RegistryServices::QueryStatus(ScHandle service, ServiceStatus* status) {
  const Handle* handle = Find(service, false);
  if (!handle || !status) return kErrorInvalidHandle;
  KeyHandle key = 0;
  if (const long rc = OpenKey(handle->name, kKeyRead, &key)) return rc;
  *status = StatusOf(key, handle->name);
  m_registry.CloseKey(key);
  return kErrorSuccess;
}

long RegistryServices::QueryConfig(ScHandle service, ServiceConfig* config) {
  const Handle* handle = Find(service, false);
  if (!handle || !config) return kErrorInvalidHandle;
  KeyHandle key = 0;
  if (const long rc = OpenKey(handle->name, kKeyRead, &key)) return rc;
  *config = ServiceConfig();
  // The read results are ignored on purpose: `*config` was just reset, so an absent value shows
  // its default and nothing left from an earlier call.
  ReadDword(m_registry, key, "Type", &config->serviceType);
  ReadDword(m_registry, key, "Start", &config->startType);
  ReadDword(m_registry, key, "ErrorControl", &config->errorControl);
  ReadText(m_registry, key, "ImagePath", &config->binaryPathName);
  ReadText(m_registry, key, "Group", &config->loadOrderGroup);
  ReadDword(m_registry, key, "Tag", &config->tagId);
  ReadText(m_registry, key, "ObjectName", &config->serviceStartName);
  if (!ReadText(m_registry, key, "DisplayName", &config->displayName) || config->displayName.empty())
    config->displayName = handle->name;
  m_registry.CloseKey(key);
  return kErrorSuccess;
}

// The name is not checked here. Callers must have passed it through OpenKey first, which rejects
// empty names and backslashes that would aim the tree deletion at another key.
long RegistryServices::RemoveKey(const std::string& name) {
  KeyHandle services = 0;
  long rc = m_registry.OpenKey(kHkeyLocalMachine, kServicesKey, kKeyAllAccess, &services);
  if (rc != kErrorSuccess) return rc;
  rc = m_registry.DeleteKeyTree(services, name);
  m_registry.CloseKey(services);
  return rc;
}

long RegistryServices::Control(ScHandle service, uint32_t control, ServiceStatus* status) {
  const Handle* handle = Find(service, false);
  if (!handle) return kErrorInvalidHandle;
  if (control != kServiceControlStop) return kErrorInvalidServiceControl;
  KeyHandle key = 0;
  if (const long rc = OpenKey(handle->name, kKeyRead, &key)) return rc;
  ServiceStatus current = StatusOf(key, handle->name);
  uint32_t marked = 0;
  // Read while the key is open, because the decision to remove it falls after the key is closed.
  ReadDword(m_registry, key, kDeleteFlag, &marked);
  m_registry.CloseKey(key);
  // Filled in before the checks below, so a caller told that the service is not active, or that
  // the stop was refused, still gets its current status.
  if (status) *status = current;
  if (current.currentState == kServiceStopped) return kErrorServiceNotActive;
  // The state is kept before anything else changes: a stop that cannot be
  // recorded did not happen.
  if (!m_live.Set(handle->name, kServiceStopped, 0)) return kErrorWriteProtect;
  current.currentState = kServiceStopped;
  current.controlsAccepted = 0;
  if (status) *status = current;
  // A service marked for deletion goes away once it has stopped.
  if (marked) RemoveKey(handle->name);
  return kErrorSuccess;
}

// Three outcomes: an already marked service returns kErrorServiceMarkedForDelete, one that is not
// stopped is marked and keeps its key until Control stops it, and a stopped one loses its key at
// once. Read-write access is needed for the marking.
long RegistryServices::DeleteService(ScHandle service) {
  const Handle* handle = Find(service, false);
  if (!handle) return kErrorInvalidHandle;
  KeyHandle key = 0;
  if (const long rc = OpenKey(handle->name, kKeyReadWrite, &key)) return rc;
  uint32_t marked = 0;
  ReadDword(m_registry, key, kDeleteFlag, &marked);
  const ServiceStatus current = StatusOf(key, handle->name);
  long rc = kErrorSuccess;
  if (marked) {
    rc = kErrorServiceMarkedForDelete;
  } else if (current.currentState != kServiceStopped) {
    rc = m_registry.SetValue(key, kDeleteFlag, kRegDword, DwordBytes(1));
  }
  m_registry.CloseKey(key);
  // Just an unmarked, stopped service gets past this line; for one newly marked, `rc` is success
  // and the key stays.
  if (rc != kErrorSuccess || current.currentState != kServiceStopped) return rc;
  return RemoveKey(handle->name);
}

}  // namespace talvor::machine
