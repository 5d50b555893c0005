// The repair of a service (stop; delete with its key when dangerous), on its
// own and through the engine's entry points, with the repair log.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/engine.h"
#include "system/registry.h"
#include "system/repair_log.h"
#include "tests/services/service_test_support.h"

namespace talvor {
namespace {

using namespace platform;
using machine::MachineBuilder;
using machine::ScopedPlatform;
using testing::ServiceKey;
using testing::Spec;

// A scan record of the service `name` as the module would have made it.
struct ServiceRecord {
  // Made before the constructor body fills it, and owned until the destructor. Do not copy a
  // ServiceRecord: both copies would destroy the same record.
  HIJACK_INFO* record = CreateRecord();
  ServiceRecord(const std::string& name, int32_t level) {
    InitRecord(kSrvGroup, record, "O23");
    SetText(record->name, name);
    SetText(record->keyPath, ServiceKey(name));
    record->level = level;
  }
  ~ServiceRecord() { DestroyRecord(record); }
};

// Binary mode keeps the CR LF that the expected texts contain. A log that was never written reads
// as an empty string.
std::string LogText(const MachineBuilder& builder) {
  std::ifstream in(builder.HomeDir() + "/Kovo.log", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SrvRepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    builder.Service("running", Spec("C:\\run.exe", kServiceRunning, 10))
        .Service("stopped", Spec("C:\\stop.exe"))
        .Service("evil", Spec("C:\\evil.exe", kServiceRunning, 20));
  }
  // The repair inside one repair-log batch, as EngRemove runs it.
  int Repair(HIJACK_INFO* item, uint32_t* claimed) {
    RepairLog().Begin();
    const int result = module.Remove(item, claimed);
    RepairLog().End();
    return result;
  }
  MachineBuilder builder;
  CSrvModule module;
};

TEST_F(SrvRepairTest, OnlyServiceRecordsAreClaimed) {
  ScopedPlatform p(builder.Open());
  ServiceRecord other("running", 6);
  // The service is running and the level is 6, so the foreign group is the only thing that keeps
  // this record from being repaired.
  other.record->group = 2;
  uint32_t claimed = 0;
  EXPECT_EQ(module.Remove(other.record, &claimed), 0);
  EXPECT_EQ(claimed, 0u);
  EXPECT_EQ(testing::CurrentState("running"), kServiceRunning);
  EXPECT_EQ(module.Remove(nullptr, &claimed), 0);
}

TEST_F(SrvRepairTest, AStoppedServiceGivesZeroAndStaysInPlace) {
  ScopedPlatform p(builder.Open());
  ServiceRecord stopped("stopped", 3);
  uint32_t claimed = 0;
  // A result of 0 does not mean that the record was passed over: claimed becomes 1 because it is a
  // service record, though there was nothing to stop. In the test above both stay 0.
  EXPECT_EQ(Repair(stopped.record, &claimed), 0);
  EXPECT_EQ(claimed, 1u);
  EXPECT_TRUE(KeyExists(kHkeyLocalMachine, ServiceKey("stopped")));
}

TEST_F(SrvRepairTest, AnUnknownRunningServiceIsOnlyStopped) {
  ScopedPlatform p(builder.Open());
  ServiceRecord running("running", 3);
  uint32_t claimed = 0;
  // Here 1 means that the service was stopped. At level 3 the repair ends there, so the log holds
  // one line and the key remains.
  EXPECT_EQ(Repair(running.record, &claimed), 1);
  EXPECT_EQ(testing::CurrentState("running"), kServiceStopped);
  EXPECT_TRUE(KeyExists(kHkeyLocalMachine, ServiceKey("running")));
  EXPECT_EQ(LogText(builder), "Service:Stop: running\r\n");
}

TEST_F(SrvRepairTest, ADangerousServiceIsStoppedAndDeletedWithItsKey) {
  ScopedPlatform p(builder.Open());
  ServiceRecord evil("evil", 6);
  uint32_t claimed = 0;
  EXPECT_EQ(Repair(evil.record, &claimed), 1);  // the stop's result
  EXPECT_FALSE(KeyExists(kHkeyLocalMachine, ServiceKey("evil")));
  EXPECT_EQ(LogText(builder), "Service:Stop: evil\r\nService:Delete: evil\r\n");
  // The next open of the machine sees it gone.
  ScopedPlatform again(builder.Open());
  EXPECT_FALSE(KeyExists(kHkeyLocalMachine, ServiceKey("evil")));
  // CurrentState gives 0 when the service cannot be opened, which differs from kServiceStopped and
  // so tells a deleted service from a stopped one.
  EXPECT_EQ(testing::CurrentState("evil"), 0u);
}

TEST_F(SrvRepairTest, ADangerousStoppedServiceIsDeletedAndGivesZero) {
  ScopedPlatform p(builder.Open());
  // Level 5 is deleted as well, while the same service at level 3 stays in place. The result is
  // still 0, since it tells of the stop and not of the deletion; the key and the log show the
  // latter.
  ServiceRecord stopped("stopped", 5);
  uint32_t claimed = 0;
  EXPECT_EQ(Repair(stopped.record, &claimed), 0);
  EXPECT_FALSE(KeyExists(kHkeyLocalMachine, ServiceKey("stopped")));
  EXPECT_EQ(LogText(builder), "Service:Delete: stopped\r\n");
}

// A record whose key path is not its service's own key never deletes that key.
TEST_F(SrvRepairTest, AForeignKeyPathIsNeverDeleted) {
  builder.String(kHkeyLocalMachine, "SOFTWARE\\Keep", "v", "x");
  ScopedPlatform p(builder.Open());
  // No service is called "gone", so there is nothing to stop, and level 6 would allow a deletion;
  // the key path not being the service's own is what must prevent it.
  ServiceRecord foreign("gone", 6);
  SetText(foreign.record->keyPath, "SOFTWARE\\Keep");
  // With an empty name the path "Services\" does equal the name's own key path, so comparing the
  // two is not enough. Acting on it would take the whole Services key, with every service in it.
  ServiceRecord empty("", 6);
  SetText(empty.record->keyPath, testing::kServicesKey + "\\");
  uint32_t claimed = 0;
  EXPECT_EQ(Repair(foreign.record, &claimed), 0);
  EXPECT_EQ(Repair(empty.record, &claimed), 0);
  EXPECT_TRUE(KeyExists(kHkeyLocalMachine, "SOFTWARE\\Keep"));
  EXPECT_TRUE(KeyExists(kHkeyLocalMachine, testing::kServicesKey));
  EXPECT_TRUE(KeyExists(kHkeyLocalMachine, ServiceKey("running")));
}

TEST_F(SrvRepairTest, EngRemoveKeepsTheServiceItemInTheList) {
  // The row rates evil by name and path, and its last field, 6, becomes the item's level. The
  // other two services have no row and still appear in the list, which makes the count 3.
  builder.EngineFile("LibSrv.dat", testing::LibSrvImage("{evil},{c:\\evil.exe},{木马},{6}\r\n"));
  ScopedPlatform p(builder.Open());
  ASSERT_EQ(EngLoad(nullptr, TALVOR_MODULE_SERVICES), 0);
  const int count = EngCount();
  ASSERT_EQ(count, 3);
  HIJACK_INFO* item = nullptr;
  // The loop leaves item on the record where it stopped. Should evil be absent it ends on
  // something else, which the assertion after it catches before anything is repaired.
  for (uint32_t position = 0; EngGetNext(&position, &item);)
    if (std::string(Text(item->name)) == "evil") break;
  ASSERT_STREQ(Text(item->name), "evil");
  EXPECT_EQ(item->level, 6);
  EXPECT_EQ(EngRemove(item), 1);
  // The item stays in the list although its service and key are gone, so the count must not be
  // taken as the number of services left.
  EXPECT_EQ(EngCount(), count);
  EXPECT_FALSE(KeyExists(kHkeyLocalMachine, ServiceKey("evil")));
  EXPECT_NE(LogText(builder).find("Service:Delete: evil\r\n"), std::string::npos);
  // The engine and its list outlive this test, so they are reset here, while the platform is still
  // in place, to keep these items out of later tests.
  EngInit();
  Engine().ClearList();
}

}  // namespace
}  // namespace talvor
