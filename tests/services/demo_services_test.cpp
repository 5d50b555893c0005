// The services of the demo machine through the engine's C interface: the
// stock ones are rated default and only listed, the planted one is scanned,
// and its repair stops it for the next open of the machine too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "engine/hijack_record.h"
#include "talvor/talvor.h"

namespace {

namespace fs = std::filesystem;

class DemoServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::temp_directory_path() / ("talvor-demo-services-" + std::to_string(::getpid()));
    fs::remove_all(base);
    machine = base / "demo-xp";
    fs::create_directories(machine);
    fs::copy(fs::path(TALVOR_SOURCE_DIR) / "examples" / "demo-xp", machine, fs::copy_options::recursive);
    fs::create_directories(base / "home");
    fs::copy(fs::path(TALVOR_HOME_DIR) / "LibSrv.dat", base / "home" / "LibSrv.dat");
    setenv("TALVOR_HOME", (base / "home").c_str(), 1);
    ASSERT_EQ(EngSetMachine(machine.c_str()), 1);
    table.size = ENGLIB_FUNCS_SIZE;
    ASSERT_EQ(EngLib_Init(&table), 1);
  }
  void TearDown() override {
    setenv("TALVOR_HOME", TALVOR_HOME_DIR, 1);
    fs::remove_all(base);
  }
  // Name -> (level, run state) of the service listing.
  std::map<std::string, std::pair<int, std::string>> Listing() {
    table.EngSrvList(0);
    std::map<std::string, std::pair<int, std::string>> services;
    SRV_INFO* record = nullptr;
    for (uint32_t position = 0; table.EngSrvNext(&position, &record);)
      services[record->name.str] = {record->level, record->text4.str};
    return services;
  }
  fs::path base, machine;
  ENGLIB_FUNCS table{};
};

TEST_F(DemoServicesTest, StockServicesAreListedThePlantedOneIsScannedAndStopped) {
  const auto listed = Listing();
  const std::map<std::string, std::pair<int, std::string>> expected = {{"Eventlog", {0, "running"}},
                                                                      {"RpcSrvMgr", {3, "running"}},
                                                                      {"Spooler", {0, "running"}},
                                                                      {"wuauserv", {0, "running"}}};
  EXPECT_EQ(listed, expected);

  ASSERT_EQ(EngLoad(nullptr, TALVOR_MODULE_SERVICES), 0);
  ASSERT_EQ(EngCount(), 1);
  uint32_t position = 0;
  HIJACK_INFO* item = nullptr;
  ASSERT_EQ(EngGetNext(&position, &item), 1);
  EXPECT_STREQ(item->name.str, "RpcSrvMgr");
  EXPECT_STREQ(item->filePath.str, "C:\\WINDOWS\\system32\\drivers\\rpcsrv.exe");
  EXPECT_EQ(EngRemove(item), 1);
  EXPECT_EQ(EngCount(), 1);

  ASSERT_EQ(EngSetMachine(machine.c_str()), 1);  // what a second process sees
  EXPECT_EQ(Listing()["RpcSrvMgr"].second, "not running");
  EXPECT_EQ(Listing()["Spooler"].second, "running");
}

}  // namespace
