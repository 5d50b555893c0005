// An offline installation runs nothing: no processes, modules or endpoints;
// the drivers its service control manager would know come from the SYSTEM
// hive, all stopped, and cannot be started or ended.
#include <gtest/gtest.h>

#include "platform/machine/offline/offline_machine.h"
#include "platform/platform.h"
#include "offline_tree.h"
#include "talvor/talvor.h"

namespace {

using namespace offline_test;
using namespace talvor::platform;

TEST(OfflineProcesses, NothingRunsAndTheHiveDriversAreStopped) {
  OfflineTree tree;
  tree.AddStandard();
  std::string error;
  auto platform = talvor::machine::OpenOfflineInstallation(tree.Root(), "", &error);
  ASSERT_TRUE(platform) << error;
  std::vector<ProcessEntry> entries;
  ASSERT_TRUE(platform->Processes().Snapshot(&entries));
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(platform->Processes().Open(4, kProcessQueryInformation), 0u);
  std::vector<TcpRow> tcp;
  ASSERT_TRUE(platform->Network().TcpTable(&tcp));
  EXPECT_TRUE(tcp.empty());

  std::vector<DriverEntry> drivers;
  ASSERT_TRUE(platform->Processes().Drivers(&drivers));
  ASSERT_FALSE(drivers.empty());
  bool sawNull = false;
  for (const DriverEntry& driver : drivers) {
    EXPECT_EQ(driver.state, kServiceStopped) << driver.name;
    if (driver.name == "Null") sawNull = true;
  }
  EXPECT_TRUE(sawNull);  // the null device driver every Windows has

  auto previous = Install(std::move(platform));
  EngLoad(nullptr, TALVOR_MODULE_PROCESSES);
  EXPECT_EQ(EngCount(), 0);
  Install(std::move(previous));
}

}  // namespace
