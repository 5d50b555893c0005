// The service control manager of a machine that has no running Windows: the
// configuration comes from where Windows keeps it (the Services key of the
// SYSTEM registry, HKLM\SYSTEM\CurrentControlSet\Services), the run state
// from a live-state source (machine.json and machine-state.json for a
// described machine; "stopped" for every service of an offline installation).
//
// Stopping a service changes its live state (kept at once). Deleting a
// service marks its key with DeleteFlag = 1, as Windows does; the key is
// removed when the service is stopped (at once for a stopped one).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/services.h"

namespace talvor::machine {

class MachineState;
struct MachineService;

extern const char kServicesKey[];  // "SYSTEM\\CurrentControlSet\\Services"

// Where the run state of the services lives.
class ServiceLiveState {
 public:
  virtual ~ServiceLiveState() = default;
  // State and process id of the service `name` (any case).
  virtual void Get(const std::string& name, uint32_t* state, uint32_t* pid) const = 0;
  // Records a new state; false when it cannot be kept (nothing changed then).
  virtual bool Set(const std::string& name, uint32_t state, uint32_t pid) = 0;
};

// Every service is stopped and stays so: an offline installation runs nothing.
class StoppedServices : public ServiceLiveState {
 public:
  void Get(const std::string&, uint32_t* state, uint32_t* pid) const override;
  bool Set(const std::string&, uint32_t, uint32_t) override { return false; }
};

// The services section of machine.json, with the changes kept in
// machine-state.json on top of it.
class DescribedServices : public ServiceLiveState {
 public:
  DescribedServices(const std::vector<MachineService>& declared, MachineState* state);
  void Get(const std::string& name, uint32_t* state, uint32_t* pid) const override;
  bool Set(const std::string& name, uint32_t state, uint32_t pid) override;

 private:
  struct Live {
    uint32_t state;
    uint32_t pid;
  };
  std::map<std::string, Live> m_declared;  // lower-case name
  MachineState* m_state;
};

class RegistryServices : public platform::IServices {
 public:
  // Both must outlive this object.
  RegistryServices(platform::IRegistry& registry, ServiceLiveState& live)
      : m_registry(registry), m_live(live) {}

  long OpenManager(uint32_t access, platform::ScHandle* out) override;
  long OpenService(platform::ScHandle manager, const std::string& name, uint32_t access,
                   platform::ScHandle* out) override;
  void CloseHandle(platform::ScHandle handle) override;
  long EnumServices(platform::ScHandle manager, uint32_t serviceType, uint32_t serviceState,
                    std::vector<platform::ServiceEntry>* entries) override;
  long QueryStatus(platform::ScHandle service, platform::ServiceStatus* status) override;
  long QueryConfig(platform::ScHandle service, platform::ServiceConfig* config) override;
  long Control(platform::ScHandle service, uint32_t control, platform::ServiceStatus* status) override;
  long DeleteService(platform::ScHandle service) override;

 private:
  struct Handle {
    bool manager;
    std::string name;  // the service's key name as stored
  };
  const Handle* Find(platform::ScHandle handle, bool manager) const;
  // Opens the service's key; kErrorServiceDoesNotExist when it is gone.
  long OpenKey(const std::string& name, uint32_t access, platform::KeyHandle* key);
  platform::ServiceStatus StatusOf(platform::KeyHandle key, const std::string& name) const;
  long RemoveKey(const std::string& name);

  platform::IRegistry& m_registry;
  ServiceLiveState& m_live;
  std::map<platform::ScHandle, Handle> m_handles;
  platform::ScHandle m_next = 0x5C000000;
};

}  // namespace talvor::machine
