// The browser-settings module: which sub-scanners each scan runs, the level
// filter, the repair entry with its claimed word, the cloud step and the
// frame of the report lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/hijack_record.h"
#include "scanners/browser/settings/fix_module.h"
#include "system/file_facts.h"
#include "system/registry.h"
#include "tests/browser/settings/fix_test_support.h"
#include "tests/online/fake_cloud_library.h"

namespace talvor {
namespace {

using platform::kHkeyCurrentUser;
using platform::kHkeyLocalMachine;
using testing::FixScanResult;
using testing::FixSettingsGuard;
using testing::Repair;
using testing::StoredText;

const char kMain[] = "Software\\Microsoft\\Internet Explorer\\Main";
const char kWindows[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
const char kHosts[] = "C:\\WINDOWS\\system32\\drivers\\etc\\hosts";
const char kTemp[] = "C:\\Documents and Settings\\Administrator\\Local Settings\\Temp";

TEST(FixScanOrder, EachMaskBitRunsItsSubScannersInOrder) {
  using S = FixScan;
  struct Case {
    uint32_t mask;
    bool extra;
    std::vector<S> expected;
  } cases[] = {
      {0x0, true, {}},
      {0x1, false, {S::kBrowserLinks, S::kDesktopNameSpace}},
      {0x2, false, {S::kAppInitDlls}},
      {0x2, true, {S::kSharedTaskScheduler, S::kAppInitDlls}},
      {0x4, false, {S::kContextMenu, S::kToolbarExtensionsHklm, S::kToolbarExtensionsHkcu, S::kAdvancedOptions}},
      {0x8, false, {S::kUnsafeHelpers, S::kUnsafeToolbars, S::kDistributionUnits, S::kPlugins}},
      {0x10, false, {}},
      {0x10, true, {S::kLegalNotice, S::kShellExecuteHooks}},
      {0x20, false, {S::kHostsFile}},
      {0x40, false, {S::kProtocolCommands, S::kFileAssociations}},
      {0x80, false, {S::kStartPages, S::kUrlSearchHooks}},
      {0x100, false, {S::kExplorerPolicies, S::kIePolicies, S::kUrlPrefixes}},
      {0x200, false, {S::kRegistryToolPolicies}},
      {0x400, false, {S::kIeReset, S::kZones, S::kStylesheet, S::kCookies, S::kAboutUrls}},
      // Bits run in bit order whatever else is set.
      {0xA0, false, {S::kHostsFile, S::kStartPages, S::kUrlSearchHooks}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SelectedScanOrder(c.mask, c.extra), c.expected) << std::hex << c.mask << " extra " << c.extra;
}

TEST(FixScanOrder, ProvidersAndProtocolsOnlyInTheFullScanSearchHooksOnlyInTheSelective) {
  const std::vector<FixScan> full = FullScanOrder(false);
  const std::vector<FixScan> all = SelectedScanOrder(0xFFFFFFFFu, true);
  auto has = [](const std::vector<FixScan>& list, FixScan s) {
    return std::find(list.begin(), list.end(), s) != list.end();
  };
  EXPECT_EQ(full.front(), FixScan::kStartPages);
  EXPECT_EQ(full[1], FixScan::kHostsFile);
  EXPECT_TRUE(has(full, FixScan::kWinsockProviders));
  EXPECT_TRUE(has(full, FixScan::kProtocols));
  EXPECT_FALSE(has(full, FixScan::kUrlSearchHooks));
  EXPECT_FALSE(has(all, FixScan::kWinsockProviders));
  EXPECT_FALSE(has(all, FixScan::kProtocols));
  EXPECT_TRUE(has(all, FixScan::kUrlSearchHooks));
  EXPECT_FALSE(has(full, FixScan::kSharedTaskScheduler));
  const std::vector<FixScan> extra = FullScanOrder(true);
  EXPECT_EQ(std::vector<FixScan>(extra.end() - 3, extra.end()),
            (std::vector<FixScan>{FixScan::kSharedTaskScheduler, FixScan::kLegalNotice, FixScan::kShellExecuteHooks}));
}

// A machine with one finding of each group of the module's first units.
class FixModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_builder.String(kHkeyCurrentUser, kMain, "Search Page", "http://search.evil.example/")
        .String(kHkeyLocalMachine, kWindows, "AppInit_DLLs", "c:\\windows\\system32\\inject.dll")
        .File(kHosts, "127.0.0.1 localhost\r\n10.0.0.1 www.bank.example\r\n")
        .Folder(kTemp);
    m_platform = std::make_unique<machine::ScopedPlatform>(m_builder.Open());
  }
  std::vector<std::string> Groups(const FixScanResult& scan) {
    std::vector<std::string> codes;
    for (HIJACK_INFO* item : scan.items) codes.push_back(Text(item->groupCode));
    return codes;
  }

  FixSettingsGuard m_settings;
  machine::MachineBuilder m_builder;
  std::unique_ptr<machine::ScopedPlatform> m_platform;
  CFixModule m_module;
};

TEST_F(FixModuleTest, SelectiveScanRunsOnlyTheSubScannersOfItsBits) {
  {
    FixScanResult scan;
    testing::SelectiveScan(m_module, 0x20, &scan);
    EXPECT_EQ(Groups(scan), (std::vector<std::string>{"O1", "O1"}));
  }
  {
    FixScanResult scan;
    testing::SelectiveScan(m_module, 0x2, &scan);
    EXPECT_EQ(Groups(scan), std::vector<std::string>{"O20"});
    EXPECT_EQ(scan.count, 1u);
  }
  {
    FixScanResult scan;
    testing::SelectiveScan(m_module, 0x80, &scan);
    EXPECT_EQ(Groups(scan), std::vector<std::string>{"R0"});
  }
  for (uint32_t mask : {0x0u, 0x10u}) {
    FixScanResult scan;
    testing::SelectiveScan(m_module, mask, &scan);
    EXPECT_TRUE(scan.items.empty());
    EXPECT_EQ(scan.count, 0u);
  }
}

TEST_F(FixModuleTest, LevelFilterDropsFindingsBelowTheLevelButCountsThem) {
  FixScanResult listed;
  testing::SelectiveScan(m_module, 0x80, &listed);
  // Every start-page row makes a finding; only the hijacked one is listed.
  EXPECT_GT(listed.count, 20u);
  ASSERT_EQ(listed.items.size(), 1u);
  EXPECT_EQ(listed.items[0]->level, 3);
  EXPECT_EQ(listed.items[0]->ticked, 0u);

  FixScanResult strict;
  testing::SelectiveScan(m_module, 0x80, &strict, 4);
  EXPECT_EQ(strict.count, listed.count);
  EXPECT_TRUE(strict.items.empty());
}

TEST_F(FixModuleTest, RemoveClaimsOnlyItsOwnFindingsAndReportsTheirRepair) {
  FixScanResult scan;
  testing::SelectiveScan(m_module, 0x82, &scan);
  ASSERT_EQ(scan.items.size(), 2u);

  // An id from no finding of the last scan: not claimed, nothing repaired.
  HIJACK_INFO* stranger = CreateRecord();
  stranger->id = 999;
  stranger->group = 50;
  uint32_t claimed = 0;
  EXPECT_EQ(Repair(m_module, stranger, &claimed), 0);
  EXPECT_EQ(claimed, 0u);
  // Groups shown but never repaired are claimed as done without any change.
  for (uint32_t group : {16u, 18u, 23u, 24u}) {
    stranger->group = group;
    claimed = 0;
    EXPECT_EQ(Repair(m_module, stranger, &claimed), 1);
    EXPECT_EQ(claimed, 1u);
  }
  EXPECT_EQ(Repair(m_module, nullptr, &claimed), 0);

  // A record of another list with a finding's id (an other-autorun entry) is
  // not that finding: nothing is claimed and the finding's value stays.
  HIJACK_INFO* appInit = scan.OfGroup(26).at(0);
  stranger->id = appInit->id;
  stranger->group = 37;
  claimed = 0;
  EXPECT_EQ(Repair(m_module, stranger, &claimed), 0);
  EXPECT_EQ(claimed, 0u);
  EXPECT_NE(StoredText(kHkeyLocalMachine, kWindows, "AppInit_DLLs"), "");
  DestroyRecord(stranger);

  claimed = 0;
  EXPECT_EQ(Repair(m_module, appInit, &claimed), 1);
  EXPECT_EQ(claimed, 1u);
  EXPECT_EQ(StoredText(kHkeyLocalMachine, kWindows, "AppInit_DLLs"), "");
  // The same repair again finds the value at its default: still claimed,
  // and the write of the default succeeds again.
  EXPECT_EQ(Repair(m_module, appInit, &claimed), 1);
}

TEST(FixModuleRepair, ARepairThatChangesNothingIsNotReportedAsDone) {
  machine::MachineBuilder builder;
  builder.String(kHkeyCurrentUser, kMain, "Default_Page_URL", "http://evil.example/");
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult scan;
  testing::SelectiveScan(module, 0x80, &scan);
  ASSERT_EQ(scan.items.size(), 1u);
  // The value goes away behind the scan's back: the repair has nothing to delete.
  ASSERT_EQ(DeleteValue(kHkeyCurrentUser, kMain, "Default_Page_URL"), 1);
  uint32_t claimed = 0;
  EXPECT_EQ(Repair(module, scan.items[0], &claimed), 0);
  EXPECT_EQ(claimed, 1u);
}

TEST_F(FixModuleTest, ReportAndMachineLinesOfTheFirstGroups) {
  FixScanResult scan;
  testing::SelectiveScan(m_module, 0xA2, &scan);
  auto line = [&](HIJACK_INFO* item) {
    char buffer[1024];
    return m_module.WriteReportLine(item, buffer, sizeof buffer) ? std::string(buffer) : std::string("<none>");
  };
  auto machineLine = [&](HIJACK_INFO* item) {
    std::string out;
    return m_module.WriteMachineLine(item, &out) ? out : std::string("<none>");
  };
  HIJACK_INFO* search = scan.OfGroup(50).at(0);
  EXPECT_EQ(line(search), "R0 - 未知 - HKCU\\Software\\Microsoft\\Internet Explorer\\Main,Search Page="
                          "http://search.evil.example/\r\n");
  EXPECT_EQ(machineLine(search), "R0 - IEMAIN:Search Page|http://search.evil.example/|\r\n");
  HIJACK_INFO* appInit = scan.OfGroup(26).at(0);
  EXPECT_EQ(line(appInit), "O20 - 未知 - AppInit DLLs: c:\\windows\\system32\\inject.dll\r\n");
  EXPECT_EQ(machineLine(appInit), "O20 - APPINITDLL:c:\\windows\\system32\\inject.dll|||0|\r\n");
  const auto hosts = scan.OfGroup(57);
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(line(hosts[0]), "O1 - 未知 - Host: 10.0.0.1 www.bank.example\r\n");
  EXPECT_EQ(machineLine(hosts[0]), "O1 - HOST:10.0.0.1 www.bank.example|\r\n");

  // Below level 3 there is no machine line (groups 14 and 15 excepted), and
  // groups below 10 get no line at all.
  hosts[0]->level = 2;
  EXPECT_EQ(machineLine(hosts[0]), "<none>");
  EXPECT_NE(line(hosts[0]), "<none>");
  hosts[0]->group = 2;
  EXPECT_EQ(line(hosts[0]), "<none>");
  hosts[0]->group = 57;
  char tiny[8];
  ASSERT_EQ(m_module.WriteReportLine(search, tiny, sizeof tiny), 1);
  EXPECT_EQ(std::string(tiny), "R0 - 未");
}

TEST_F(FixModuleTest, EngineListsTheRecordsAndRepairsThroughFixBrowser) {
  uint32_t count = 0;
  EngIEFixLoad(nullptr, 0x20, &count);
  ASSERT_EQ(EngCount(), 2);
  EXPECT_EQ(count, 3u);  // with the help-folder check, which found nothing
  HIJACK_INFO* whole = Engine().m_hijacks.at(1);
  EXPECT_EQ(EngFixBrowser(whole), 1);
  EXPECT_EQ(EngCount(), 1);
  std::string hosts;
  ASSERT_TRUE(testing::FileOnMachine(kHosts, &hosts));
  EXPECT_EQ(hosts, "127.0.0.1 localhost\r\n#10.0.0.1 www.bank.example\r\n");
  Engine().ClearList();
}

TEST(FixModuleCloud, EachFileIsSentOnceInARowAndTheDigestLineIsEmptied) {
  FixSettingsGuard settings;
  const std::string dll = "C:\\WINDOWS\\system32\\inject.dll";
  machine::MachineBuilder builder;
  builder.String(kHkeyLocalMachine, kWindows, "AppInit_DLLs", dll)
      .File(dll, "MZ dll bytes")
      .File(kHosts, "10.0.0.1 a.example\r\n10.0.0.2 b.example\r\n");
  testing::FakeCloud fake;
  testing::ScopedFakeCloud cloud(&fake, builder.Open());
  Settings().scanQueryMode = 3;
  std::string md5;
  ASSERT_EQ(FileMd5Hex(dll, &md5, 33, 0x1400000), 1);
  fake.answers.push_back({testing::Result(md5, 7)});
  CFixModule module;
  FixScanResult scan;
  // The AppInit value, then two hosts lines and the whole-file finding, all
  // three of the hosts file: that file is asked for once.
  testing::SelectiveScan(module, 0x22, &scan);
  ASSERT_EQ(scan.items.size(), 4u);
  EXPECT_EQ(fake.Count("AddEntry"), 2u);
  EXPECT_EQ(scan.items[0]->level, 6);
  for (HIJACK_INFO* item : scan.items) EXPECT_TRUE(IsEmpty(item->details[13]));
}

}  // namespace
}  // namespace talvor
