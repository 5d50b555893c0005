// The service control manager of a described machine: configuration from the
// Services key, run state from machine.json, stop and delete kept on disk.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/machine/machine_platform.h"
#include "platform/machine/offline/offline_machine.h"
#include "platform/machine/read_only_platform.h"
#include "system/registry.h"
#include "tests/services/service_test_support.h"

namespace talvor {
namespace {

using namespace platform;
using machine::MachineBuilder;
using machine::ScopedPlatform;
using testing::ServiceKey;
using testing::Spec;

// Describes small machines, opens them as the platform in use and drives their service control
// manager through its handles. The order matters: the builder is filled first, the opened platform
// goes into a ScopedPlatform, and only then is a Manager made, since it takes its services from
// the platform in use at that moment. Tests that open the same builder twice check that a stop or
// delete outlives the first platform. The last test passes by the manager and feeds hand-written
// state files to the open itself.
std::string Warnings() {
  std::string text;
  for (const std::string& line : machine::OfflineWarnings()) text += line + "\n";
  return text;
}

// The services are added as zeta, Alpha, BITS, so the listing order Alpha, BITS, zeta that the
// tests expect cannot be mere insertion order.
void AddServices(MachineBuilder& builder) {
  machine::ServiceSpec shared = Spec("%SystemRoot%\\system32\\svchost.exe -k netsvcs", kServiceRunning, 812);
  shared.type = kServiceWin32ShareProcess;
  shared.displayName = "Background Transfer";
  builder.Service("zeta", Spec("C:\\zeta.exe"))
      .Service("Alpha", Spec("C:\\alpha.exe", kServiceRunning, 400))
      .Service("BITS", shared);
  machine::ServiceSpec driver = Spec("system32\\drivers\\x.sys");
  driver.type = kServiceKernelDriver;
  builder.Service("xdrv", driver);
  // A key without a type is no service (the manager's own group keys look so).
  builder.Key(kHkeyLocalMachine, ServiceKey("NotAService"));
}

// Binds to the platform current at construction, so it must be declared after the ScopedPlatform
// it is to use. Being destroyed in reverse order, it then closes its handle while that platform
// still exists.
struct Manager {
  IServices& services = Get().Services();
  ScHandle handle = 0;
  Manager() { EXPECT_EQ(services.OpenManager(kScManagerAllAccess, &handle), kErrorSuccess); }
  ~Manager() { services.CloseHandle(handle); }
  std::vector<ServiceEntry> List(uint32_t type, uint32_t state) {
    std::vector<ServiceEntry> entries;
    EXPECT_EQ(services.EnumServices(handle, type, state, &entries), kErrorSuccess);
    return entries;
  }
  // Asks for full access, so one handle serves for configuration, status, stop and delete. After a
  // success the caller has to close it.
  long Open(const std::string& name, ScHandle* service) {
    return services.OpenService(handle, name, kServiceAllAccess, service);
  }
  // An open that fails returns its own error, so a result here may come from the open or from the
  // control call. After a successful open the handle is closed whether or not the stop worked.
  long Stop(const std::string& name) {
    ScHandle service = 0;
    if (const long rc = Open(name, &service)) return rc;
    ServiceStatus status;
    const long rc = services.Control(service, kServiceControlStop, &status);
    services.CloseHandle(service);
    return rc;
  }
  // The handle is closed before the result is returned. Windows keeps a deleted service until its
  // last handle is closed, so tests that look for the key afterwards must not hold one of their
  // own.
  long Delete(const std::string& name) {
    ScHandle service = 0;
    if (const long rc = Open(name, &service)) return rc;
    const long rc = services.DeleteService(service);
    services.CloseHandle(service);
    return rc;
  }
};

std::vector<std::string> Names(const std::vector<ServiceEntry>& entries) {
  std::vector<std::string> names;
  for (const ServiceEntry& entry : entries) names.push_back(entry.serviceName);
  return names;
}

TEST(MachineServices, EnumerationFiltersByTypeAndStateInNameOrder) {
  MachineBuilder builder;
  AddServices(builder);
  ScopedPlatform platform(builder.Open());
  Manager manager;

  // The Win32 filter has to take in share-process services too, or BITS would be lost; the driver
  // xdrv and the typeless NotAService stay out.
  EXPECT_EQ(Names(manager.List(kServiceWin32, kServiceStateAll)),
            (std::vector<std::string>{"Alpha", "BITS", "zeta"}));
  EXPECT_EQ(Names(manager.List(kServiceWin32, kServiceActive)), (std::vector<std::string>{"Alpha", "BITS"}));
  EXPECT_EQ(Names(manager.List(kServiceWin32, kServiceInactive)), (std::vector<std::string>{"zeta"}));
  EXPECT_EQ(Names(manager.List(kServiceDriver, kServiceStateAll)), (std::vector<std::string>{"xdrv"}));

  // The indexes below rest on the name order checked above: 1 is BITS and 2 is zeta.
  const auto all = manager.List(kServiceWin32, kServiceStateAll);
  EXPECT_EQ(all[1].displayName, "Background Transfer");
  EXPECT_EQ(all[1].status.serviceType, kServiceWin32ShareProcess);
  EXPECT_EQ(all[1].status.currentState, kServiceRunning);
  EXPECT_EQ(all[1].processId, 812u);
  EXPECT_EQ(all[2].displayName, "zeta");  // no DisplayName: the name
  EXPECT_EQ(all[2].processId, 0u);
}

TEST(MachineServices, OpenAndConfigOfAServiceAndOfWhatIsNone) {
  MachineBuilder builder;
  AddServices(builder);
  ScopedPlatform platform(builder.Open());
  Manager manager;
  ScHandle service = 0;
  // NotAService has a key but no type. An empty name joined to the Services path would reach the
  // Services key itself, and the last name would reach Alpha if the dots were resolved, so neither
  // may be treated as a path.
  for (const char* none : {"missing", "NotAService", "", "BITS\\..\\Alpha"})
    EXPECT_EQ(manager.Open(none, &service), kErrorServiceDoesNotExist) << none;

  ASSERT_EQ(manager.Open("bits", &service), kErrorSuccess);  // names without case
  ServiceConfig config;
  ASSERT_EQ(manager.services.QueryConfig(service, &config), kErrorSuccess);
  EXPECT_EQ(config.binaryPathName, "%SystemRoot%\\system32\\svchost.exe -k netsvcs");  // as configured
  EXPECT_EQ(config.startType, kServiceAutoStart);
  EXPECT_EQ(config.serviceType, kServiceWin32ShareProcess);
  manager.services.CloseHandle(service);
  ServiceStatus status;
  EXPECT_EQ(manager.services.QueryStatus(service, &status), kErrorInvalidHandle);  // closed
}

TEST(MachineServices, StopIsKeptAndSeenByTheNextOpen) {
  MachineBuilder builder;
  AddServices(builder);
  {
    // The inner scope ends the first manager and platform before the machine is opened again, so
    // the second open can only report what was kept.
    ScopedPlatform platform(builder.Open());
    Manager manager;
    EXPECT_EQ(manager.Stop("Alpha"), kErrorSuccess);
    EXPECT_EQ(testing::CurrentState("Alpha"), kServiceStopped);
    // The second stop must see the state left by the first; zeta gives the same error because it
    // was described as stopped from the start.
    EXPECT_EQ(manager.Stop("Alpha"), kErrorServiceNotActive);
    EXPECT_EQ(manager.Stop("zeta"), kErrorServiceNotActive);
  }
  ScopedPlatform again(builder.Open());
  EXPECT_EQ(testing::CurrentState("Alpha"), kServiceStopped);
  EXPECT_EQ(testing::CurrentState("BITS"), kServiceRunning);
  Manager manager;
  // Alpha sorts first. Its process id 400 must go together with its running state.
  EXPECT_EQ(manager.List(kServiceWin32, kServiceStateAll)[0].processId, 0u);
}

TEST(MachineServices, DeleteOfAStoppedServiceRemovesItsKey) {
  MachineBuilder builder;
  AddServices(builder);
  {
    ScopedPlatform platform(builder.Open());
    Manager manager;
    EXPECT_EQ(manager.Delete("zeta"), kErrorSuccess);
    EXPECT_FALSE(KeyExists(kHkeyLocalMachine, ServiceKey("zeta")));
  }
  ScopedPlatform again(builder.Open());
  EXPECT_FALSE(KeyExists(kHkeyLocalMachine, ServiceKey("zeta")));
  ScHandle service = 0;
  // The temporary Manager lives until the end of the full expression, so its handle is still open
  // during the call.
  EXPECT_EQ(Manager().Open("zeta", &service), kErrorServiceDoesNotExist);
}

TEST(MachineServices, ARunningServiceIsMarkedForDeleteAndGoesWhenStopped) {
  MachineBuilder builder;
  AddServices(builder);
  ScopedPlatform platform(builder.Open());
  Manager manager;
  // Deleting a running service succeeds but leaves its key with DeleteFlag set to 1. A second
  // delete is then refused as already marked, and the stop finally removes the key.
  ASSERT_EQ(manager.Delete("Alpha"), kErrorSuccess);
  uint32_t flag = 0;
  ASSERT_TRUE(ReadDword(kHkeyLocalMachine, ServiceKey("Alpha"), "DeleteFlag", &flag));
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(manager.Delete("Alpha"), kErrorServiceMarkedForDelete);
  EXPECT_EQ(manager.Stop("Alpha"), kErrorSuccess);
  EXPECT_FALSE(KeyExists(kHkeyLocalMachine, ServiceKey("Alpha")));
}

TEST(MachineServices, AReadOnlyMachineRefusesStopAndDeleteWithAWarning) {
  MachineBuilder builder;
  AddServices(builder);
  ScopedPlatform platform(machine::MakeReadOnly(builder.Open()));
  Manager manager;
  EXPECT_EQ(manager.Stop("Alpha"), kErrorWriteProtect);
  EXPECT_EQ(manager.Delete("zeta"), kErrorWriteProtect);
  EXPECT_EQ(testing::CurrentState("Alpha"), kServiceRunning);
  EXPECT_TRUE(KeyExists(kHkeyLocalMachine, ServiceKey("zeta")));
  // Each text names both the operation and the service, which shows what was refused; they are
  // searched for as parts because other warnings may stand beside them.
  const std::string warnings = Warnings();
  EXPECT_NE(warnings.find("stopping the service Alpha was refused"), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("deleting the service zeta was refused"), std::string::npos) << warnings;
}

TEST(MachineServices, MalformedLiveStateFailsTheOpenWithItsFile) {
  MachineBuilder builder;
  AddServices(builder);
  builder.Build();
  // Three wrong shapes: a number where a service's object belongs, an object with a pid but no
  // state, and an array where the services object belongs.
  for (const char* state : {R"({"services": {"alpha": 4}})", R"({"services": {"alpha": {"pid": 1}}})",
                            R"({"services": [1]})"}) {
    // The unnamed stream is destroyed at the end of this statement, which writes the text out
    // before OpenMachine reads it; truncation drops the previous case.
    std::ofstream(builder.Dir() + "/machine-state.json", std::ios::trunc) << state;
    std::string error;
    EXPECT_EQ(machine::OpenMachine(builder.Dir(), builder.HomeDir(), &error), nullptr) << state;
    EXPECT_NE(error.find("machine-state.json: malformed state file"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace talvor
