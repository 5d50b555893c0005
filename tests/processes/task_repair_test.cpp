// Ending processes: what is ended, what is refused, what is logged, and that
// the described machine keeps the change.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/machine/machine_warnings.h"
#include "platform/machine/read_only_platform.h"
#include "process_test_support.h"
#include "scanners/system/task_module.h"
#include "system/repair_log.h"

namespace talvor {
namespace {

using machine::BuiltProcess;
using machine::MachineBuilder;
using machine::ScopedPlatform;
using namespace testing;

// Reads a file of the host's own disk, past the described machine. A file that can't be opened
// leaves the stream failed and gives "", so an empty log and no log at all look the same to the
// callers.
std::string HostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Each test fills builder first, then calls Open, because Open scans at once. platform is declared
// after builder, so it is destroyed before it.
class TaskRepairTest : public ::testing::Test {
 protected:
  // Puts the machine in place before loading, then refills scan from it. With readOnly the same
  // machine is wrapped first, so the scan still reads it while changes are refused.
  void Open(bool readOnly = false) {
    auto machine = builder.Open();
    if (readOnly) machine = machine::MakeReadOnly(std::move(machine));
    platform = std::make_unique<ScopedPlatform>(std::move(machine));
    scan.Clear();
    module.Load(scan.items);
  }
  // number2 holds the process id of a task item. An id that was not listed is recorded as a
  // failure and gives null.
  HIJACK_INFO* Item(uint32_t pid) {
    for (HIJACK_INFO* item : scan.items)
      if (item->number2 == pid) return item;
    ADD_FAILURE() << "no process " << pid;
    return nullptr;
  }
  // Ends the item's process inside a repair-log batch, as EngRemove does.
  int End(HIJACK_INFO* item) {
    RepairLog().Begin();
    // Starts at 0 so that the 1 expected below must come from Remove. Remove claims a task item
    // even when it refuses to end it, so this holds for the results 0 as well.
    uint32_t claimed = 0;
    const int result = module.Remove(item, &claimed);
    EXPECT_EQ(claimed, 1u);
    RepairLog().End();
    return result;
  }
  // Takes a new snapshot from the platform in place at that moment, so the same call also works
  // after a test has reopened the machine.
  bool Running(uint32_t pid) {
    std::vector<platform::ProcessEntry> entries;
    platform::Get().Processes().Snapshot(&entries);
    for (const auto& entry : entries)
      if (entry.pid == pid) return true;
    return false;
  }
  std::string Log() { return HostFile(builder.HomeDir() + "/Kovo.log"); }

  SettingsGuard settings;
  MachineBuilder builder;
  std::unique_ptr<ScopedPlatform> platform;
  CTaskModule module;
  ScanResult scan;
};

TEST_F(TaskRepairTest, EndingAProcessIsLoggedAndKeptByTheMachine) {
  builder.File("C:\\Temp\\tool.exe", "tool").Process(Proc(1500, "C:\\Temp\\tool.exe", "C:\\Temp\\tool.exe -a"));
  // The last argument ties this row to process 1500; the row has to disappear together with the
  // process.
  builder.Tcp("127.0.0.1", 8080, "0.0.0.0", 0, 2, 1500);
  Open();
  ASSERT_EQ(End(Item(1500)), 1);
  EXPECT_FALSE(Running(1500));
  EXPECT_EQ(Log(), "Task:C:\\Temp\\tool.exe\r\n");
  EXPECT_TRUE(FileThere("C:\\Temp\\tool.exe"));  // level 3: the file stays
  std::vector<platform::TcpRow> tcp;
  ASSERT_TRUE(platform::Get().Network().TcpTable(&tcp));
  EXPECT_TRUE(tcp.empty());  // its listener went with it
  // A second open of the machine sees the process gone.
  platform.reset();
  // The earlier scope is reset first. Assigning alone would construct the new ScopedPlatform while
  // the old one still existed and destroy the old one afterwards.
  platform = std::make_unique<ScopedPlatform>(builder.Open());
  EXPECT_FALSE(Running(1500));
}

TEST_F(TaskRepairTest, ADangerousProcessLosesItsFileToo) {
  builder.EngineFile("LibTask.dat", InvertedLibrary("{evil.exe},{},{木马},{6}\r\n"))
      .File("C:\\Temp\\evil.exe", "evil")
      .Process(Proc(1600, "C:\\Temp\\evil.exe"));
  Open();
  HIJACK_INFO* item = Item(1600);
  ASSERT_EQ(item->level, 6);
  ASSERT_EQ(End(item), 1);
  EXPECT_FALSE(Running(1600));
  EXPECT_FALSE(FileThere("C:\\Temp\\evil.exe"));
  // The process line comes before the file line, and both belong to the one repair-log batch that
  // End opens and closes.
  EXPECT_EQ(Log(), "Task:C:\\Temp\\evil.exe\r\nFile:BootDel: C:\\Temp\\evil.exe\r\n");
}

TEST_F(TaskRepairTest, ADangerousRundllProcessLosesItsDllNotRundll) {
  // The rule matches the process name rundll32.exe, so the item is rated 6, but its file path is
  // the DLL taken from the command line. That path is what gets deleted.
  builder.EngineFile("LibTask.dat", InvertedLibrary("{rundll32.exe},{},{},{6}\r\n"))
      .File(kSystem32 + "\\rundll32.exe", "stock")
      .File("C:\\Temp\\bad.dll", "bad")
      .Process(Proc(1650, kSystem32 + "\\rundll32.exe", "rundll32.exe C:\\Temp\\bad.dll,Run"));
  Open();
  ASSERT_EQ(End(Item(1650)), 1);
  EXPECT_FALSE(FileThere("C:\\Temp\\bad.dll"));
  EXPECT_TRUE(FileThere(kSystem32 + "\\rundll32.exe"));
}

TEST_F(TaskRepairTest, WhatWindowsNeedsAndTheHostAreNeverEnded) {
  // svchost.exe and lsass.exe are rated 6 on purpose: the refusal has to win over the most severe
  // rating used here. csrss.exe and the host's image have no rule and are refused all the same.
  builder.EngineFile("LibTask.dat", InvertedLibrary("{svchost.exe},{},{},{6}\r\n{lsass.exe},{},{},{6}\r\n"))
      .File(kSystem32 + "\\svchost.exe", "stock")
      .Process(Proc(1700, kSystem32 + "\\svchost.exe", "", 650))
      .Process(Proc(1701, kSystem32 + "\\lsass.exe", "", 600))
      .Process(Proc(1702, kSystem32 + "\\csrss.exe", "", 4))
      .Process(Proc(1703, kHostImage));
  Open();
  for (uint32_t pid : {1700u, 1701u, 1702u, 1703u}) {
    EXPECT_EQ(End(Item(pid)), 0) << pid;
    EXPECT_TRUE(Running(pid)) << pid;
  }
  EXPECT_TRUE(FileThere(kSystem32 + "\\svchost.exe"));
  EXPECT_EQ(Log(), "");
}

TEST_F(TaskRepairTest, AServiceHostOutsideTheSystemFolderCanBeEnded) {
  // Same file name as the refused service host, other folder. The refusal therefore can't rest on
  // the name alone.
  builder.File("C:\\Documents and Settings\\x\\svchost.exe", "fake")
      .Process(Proc(1750, "C:\\Documents and Settings\\x\\svchost.exe"));
  Open();
  EXPECT_EQ(End(Item(1750)), 1);
  EXPECT_FALSE(Running(1750));
}

TEST_F(TaskRepairTest, AVanishedOrReusedProcessIdIsNotEnded) {
  builder.Process(Proc(1800, "C:\\a.exe")).Process(Proc(1801, "C:\\b.exe"));
  Open();
  HIJACK_INFO* gone = Item(1800);
  ASSERT_EQ(End(gone), 1);
  EXPECT_EQ(End(gone), 0);  // the process ended already
  // An item whose id now belongs to another program.
  HIJACK_INFO* stale = Item(1801);
  // Process 1801 still runs as b.exe. With the item's name changed, id and name no longer agree,
  // and Remove must refuse.
  SetText(stale->name, "other.exe");
  EXPECT_EQ(End(stale), 0);
  EXPECT_TRUE(Running(1801));
  // No id at all.
  stale->number2 = 0;
  EXPECT_EQ(End(stale), 0);
  // One line for the one success; the three refused attempts add nothing.
  EXPECT_EQ(Log(), "Task:C:\\a.exe\r\n");
}

TEST_F(TaskRepairTest, AProcessThatRefusesToBeEndedIsNotLogged) {
  BuiltProcess guarded = Proc(1900, "C:\\AV\\guard.exe");
  guarded.accessDenied = true;
  builder.Process(guarded);
  Open();
  EXPECT_EQ(End(Item(1900)), 0);
  EXPECT_TRUE(Running(1900));
  EXPECT_EQ(Log(), "");
}

TEST_F(TaskRepairTest, AReadOnlyMachineRefusesToEndAProcess) {
  builder.Process(Proc(2000, "C:\\a.exe"));
  Open(/*readOnly=*/true);
  EXPECT_EQ(End(Item(2000)), 0);
  EXPECT_TRUE(Running(2000));
  // Opens the machine again without the wrapper, to show that the machine itself was left
  // unchanged, not just the read-only view.
  platform.reset();
  platform = std::make_unique<ScopedPlatform>(builder.Open());
  EXPECT_TRUE(Running(2000));
}

TEST_F(TaskRepairTest, ItemsOfOtherGroupsAreNotClaimed) {
  Open();
  HIJACK_INFO* other = CreateRecord();
  // Task items have group 1. number2 is still filled with a plausible id, so the group is what
  // decides.
  other->group = 2;
  other->number2 = 1234;
  uint32_t claimed = 0;
  // Result 0 with claimed 0 means the item is not this module's; a refused task item gives result
  // 0 with claimed 1.
  EXPECT_EQ(module.Remove(other, &claimed), 0);
  EXPECT_EQ(claimed, 0u);
  // The record was made here and not put into a scan's list, so the test has to release it.
  DestroyRecord(other);
}

}  // namespace
}  // namespace talvor
