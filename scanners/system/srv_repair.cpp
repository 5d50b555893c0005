// The repair of a service: stop it, and delete a dangerous one with its key.
#include <string>

#include "engine/hijack_record.h"
#include "platform/platform.h"
#include "scanners/system/srv_module.h"
#include "system/paths.h"
#include "system/registry.h"
#include "system/repair_log.h"

namespace talvor {

using namespace platform;

namespace {

// An open manager and service, closed with the object.
class OpenedService {
 public:
  // A refusal leaves m_service at 0, and IsOpen, Status and Delete then report failure. Full
  // access is asked for at once, so a service that grants less counts as not open, even for
  // reading its state.
  explicit OpenedService(const std::string& name) : m_services(Get().Services()) {
    if (m_services.OpenManager(kScManagerAllAccess, &m_manager) != kErrorSuccess) {
      m_manager = 0;
      return;
    }
    if (m_services.OpenService(m_manager, name, kServiceAllAccess, &m_service) != kErrorSuccess)
      m_service = 0;
  }
  ~OpenedService() {
    if (m_service) m_services.CloseHandle(m_service);
    if (m_manager) m_services.CloseHandle(m_manager);
  }
  // A copy would close the same two handles a second time.
  OpenedService(const OpenedService&) = delete;
  OpenedService& operator=(const OpenedService&) = delete;

  bool IsOpen() const { return m_service != 0; }
  bool Status(ServiceStatus* status) { return IsOpen() && m_services.QueryStatus(m_service, status) == kErrorSuccess; }
  // Unlike Status and Delete, this does not test IsOpen, so call it after Status has succeeded.
  // True means the stop request was accepted; the service may still be stopping.
  bool Stop() {
    ServiceStatus status;
    return m_services.Control(m_service, kServiceControlStop, &status) == kErrorSuccess;
  }
  bool Delete() { return IsOpen() && m_services.DeleteService(m_service) == kErrorSuccess; }

 private:
  IServices& m_services;
  ScHandle m_manager = 0;
  ScHandle m_service = 0;
};

// The record's key is deleted only when it is the service's own key below
// the Services key: a damaged or foreign record (an empty name, another key
// path) must never take the Services key or any other key with it.
bool IsOwnServiceKey(const std::string& name, const std::string& keyPath) {
  // With the name "Foo" only the key "Foo" directly below the Services key passes. A name such as
  // "Foo\Bar" is refused, although the comparison below could match it, because it names a deeper
  // key.
  if (name.empty() || name.find('\\') != std::string::npos) return false;
  return EqualsNoCase(keyPath, std::string(kSrvServicesKey) + "\\" + name);
}

}  // namespace

std::string ServiceStateText(const std::string& name, bool* running) {
  OpenedService service(name);
  ServiceStatus status;
  if (!service.Status(&status)) {
    if (running) *running = false;
    return "error";
  }
  return ServiceStateName(status.currentState, running);
}

const char* ServiceStateName(uint32_t state, bool* running) {
  if (running) *running = state == kServiceRunning;
  switch (state) {
    case kServiceStopped: return "not running";
    case kServiceStartPending: return "starting";
    case kServiceStopPending: return "stopping";
    case kServiceRunning: return "running";
    case kServiceContinuePending: return "continue is pending";
    case kServicePausePending: return "pause is pending";
    case kServicePaused: return "paused";
    default: return "error";
  }
}

// The result tells of the first stop alone: a dangerous service that was already stopped gives 0
// even when it is deleted. *claimed is 1 whatever the outcome.
int CSrvModule::Remove(HIJACK_INFO* item, uint32_t* claimed) {
  if (!item || item->group != kSrvGroup) return 0;
  if (claimed) *claimed = 1;
  const std::string name = Text(item->name);

  int result = 0;
  {
    OpenedService service(name);
    ServiceStatus status;
    if (service.Status(&status) && status.currentState != kServiceStopped &&
        status.currentState != kServiceStopPending) {
      result = service.Stop() ? 1 : 0;
      if (result) RepairLog().AddServiceLine("Stop", name);
    }
  }

  if (item->level > 3) {
    bool deleted = false;
    {
      OpenedService service(name);
      ServiceStatus status;
      if (service.Status(&status) && (status.serviceType == kServiceWin32OwnProcess ||
                                      status.serviceType == kServiceWin32ShareProcess))
        service.Stop();
      // The service control manager only marks the service here and removes it once it has stopped
      // and its handles are closed, so the block closes this one before the key is deleted.
      deleted = service.Delete();
    }
    if (deleted) RepairLog().AddServiceLine("Delete", name);
    const std::string keyPath = Text(item->keyPath);
    // Tried whether or not the deletion above succeeded.
    if (IsOwnServiceKey(name, keyPath)) DeleteKey(kHkeyLocalMachine, keyPath);
  }
  return result;
}

}  // namespace talvor
