// The service control manager as the engine sees it: Win32-shaped, handle
// based, 8-bit ANSI text. A backend without services of its own (an offline
// installation) answers from the Services key of its registry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32_types.h"

namespace talvor::platform {

// An open manager or service handle; 0 is "no handle".
using ScHandle = uintptr_t;

// Service types.
constexpr uint32_t kServiceKernelDriver = 0x1;
constexpr uint32_t kServiceFileSystemDriver = 0x2;
constexpr uint32_t kServiceDriver = 0xB;
constexpr uint32_t kServiceWin32OwnProcess = 0x10;
constexpr uint32_t kServiceWin32ShareProcess = 0x20;
constexpr uint32_t kServiceWin32 = 0x30;
constexpr uint32_t kServiceInteractiveProcess = 0x100;

// Enumeration state filter.
constexpr uint32_t kServiceActive = 1;
constexpr uint32_t kServiceInactive = 2;
constexpr uint32_t kServiceStateAll = 3;

// Current states.
constexpr uint32_t kServiceStopped = 1;
constexpr uint32_t kServiceStartPending = 2;
constexpr uint32_t kServiceStopPending = 3;
constexpr uint32_t kServiceRunning = 4;
constexpr uint32_t kServiceContinuePending = 5;
constexpr uint32_t kServicePausePending = 6;
constexpr uint32_t kServicePaused = 7;

// Start types.
constexpr uint32_t kServiceBootStart = 0;
constexpr uint32_t kServiceSystemStart = 1;
constexpr uint32_t kServiceAutoStart = 2;
constexpr uint32_t kServiceDemandStart = 3;
constexpr uint32_t kServiceDisabled = 4;

// Controls.
constexpr uint32_t kServiceControlStop = 1;

// Access rights.
constexpr uint32_t kScManagerAllAccess = 0xF003F;
constexpr uint32_t kScManagerEnumerate = 0x0004;
constexpr uint32_t kServiceAllAccess = 0xF01FF;
constexpr uint32_t kServiceQueryConfig = 0x0001;
constexpr uint32_t kServiceQueryStatus = 0x0004;
constexpr uint32_t kServiceStop = 0x0020;
constexpr uint32_t kServiceDelete = 0x10000;

// Error codes of the service control manager.
constexpr long kErrorInvalidServiceControl = 1052;
constexpr long kErrorServiceDoesNotExist = 1060;
constexpr long kErrorServiceCannotAcceptCtrl = 1061;
constexpr long kErrorServiceNotActive = 1062;
constexpr long kErrorServiceMarkedForDelete = 1072;

// SERVICE_STATUS.
struct ServiceStatus {
  uint32_t serviceType = 0;
  uint32_t currentState = 0;
  uint32_t controlsAccepted = 0;
  uint32_t win32ExitCode = 0;
  uint32_t serviceSpecificExitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
};

// One entry of the enumeration (ENUM_SERVICE_STATUS_PROCESS).
struct ServiceEntry {
  std::string serviceName;
  std::string displayName;
  ServiceStatus status;
  uint32_t processId = 0;  // 0 when not running (or not known on older systems)
};

// QUERY_SERVICE_CONFIG.
struct ServiceConfig {
  uint32_t serviceType = 0;
  uint32_t startType = 0;
  uint32_t errorControl = 0;
  std::string binaryPathName;  // the image path as configured (not expanded)
  std::string loadOrderGroup;
  uint32_t tagId = 0;
  std::string serviceStartName;
  std::string displayName;
};

class IServices {
 public:
  virtual ~IServices() = default;

  // OpenSCManagerA on the local machine's active database.
  virtual long OpenManager(uint32_t access, ScHandle* out) = 0;
  // OpenServiceA: kErrorServiceDoesNotExist when there is no such service.
  virtual long OpenService(ScHandle manager, const std::string& name, uint32_t access,
                           ScHandle* out) = 0;
  // CloseServiceHandle.
  virtual void CloseHandle(ScHandle handle) = 0;
  // EnumServicesStatusExA (EnumServicesStatusA where that is missing):
  // every service of `serviceType` in `serviceState`, in the manager's order
  // (by name). The whole list, however long: the backend grows its buffer.
  virtual long EnumServices(ScHandle manager, uint32_t serviceType, uint32_t serviceState,
                            std::vector<ServiceEntry>* entries) = 0;
  // QueryServiceStatus.
  virtual long QueryStatus(ScHandle service, ServiceStatus* status) = 0;
  // QueryServiceConfigA.
  virtual long QueryConfig(ScHandle service, ServiceConfig* config) = 0;
  // ControlService: `status` receives the state after the control.
  virtual long Control(ScHandle service, uint32_t control, ServiceStatus* status) = 0;
  // DeleteService: the service is marked for deletion and goes away once it
  // is stopped and its handles are closed.
  virtual long DeleteService(ScHandle service) = 0;
};

}  // namespace talvor::platform
