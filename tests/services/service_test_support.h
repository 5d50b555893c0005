// Shared pieces of the service tests: the Services key, a LibSrv.dat maker,
// a scan of the service module that owns what it found, and the services of
// the machine in use.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/hijack_record.h"
#include "library/lib_container.h"
#include "platform/machine/machine_builder.h"
#include "platform/platform.h"
#include "scanners/system/srv_module.h"
#include "tests/startup/run_test_support.h"

namespace talvor::testing {

inline const std::string kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

inline std::string ServiceKey(const std::string& name) { return kServicesKey + "\\" + name; }

// A LibSrv.dat image holding `body` (records separated by CR LF).
inline std::string LibSrvImage(const std::string& body) { return LibRunImage(body); }

inline machine::ServiceSpec Spec(const std::string& imagePath, uint32_t state = 1, uint32_t pid = 0) {
  machine::ServiceSpec spec;
  spec.imagePath = imagePath;
  spec.state = state;
  spec.pid = pid;
  return spec;
}

inline ScanResult ScanServices(CSrvModule& module) {
  ScanResult result;
  module.Load(result.items);
  return result;
}

// The first non-null record named `name` in `records`, or null.
inline HIJACK_INFO* FindService(const std::vector<HIJACK_INFO*>& records, const std::string& name) {
  for (HIJACK_INFO* record : records)
    if (record && name == Text(record->name)) return record;
  return nullptr;
}

// The current state of a service of the machine in use; 0 when it cannot be opened.
inline uint32_t CurrentState(const std::string& name) {
  auto& services = platform::Get().Services();
  platform::ScHandle manager = 0, service = 0;
  if (services.OpenManager(platform::kScManagerAllAccess, &manager) != 0) return 0;
  uint32_t state = 0;
  if (services.OpenService(manager, name, platform::kServiceQueryStatus, &service) == 0) {
    platform::ServiceStatus status;
    if (services.QueryStatus(service, &status) == 0) state = status.currentState;
    services.CloseHandle(service);
  }
  services.CloseHandle(manager);
  return state;
}

}  // namespace talvor::testing
