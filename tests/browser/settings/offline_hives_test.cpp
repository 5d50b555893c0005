// The real user, classes and system hives scanned offline by the browser-
// settings module: no fault, and only the findings the rules support.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/hijack_record.h"
#include "platform/machine/offline/offline_machine.h"
#include "scanners/browser/settings/findings.h"
#include "tests/browser/settings/fix_test_support.h"
#include "tests/offline/offline_tree.h"

namespace talvor {
namespace {

// The real hives as an offline installation, in use while the object lives.
class RealHives {
 public:
  RealHives() {
    m_tree.AddStandard();
    std::string error;
    auto opened = machine::OpenOfflineInstallation(m_tree.Root(), "", &error);
    if (!opened) throw std::runtime_error("the real hives do not open: " + error);
    m_scoped = std::make_unique<machine::ScopedPlatform>(std::move(opened));
  }

 private:
  offline_test::OfflineTree m_tree;
  std::unique_ptr<machine::ScopedPlatform> m_scoped;
  testing::FixSettingsGuard m_settings;
};

TEST(BrowserSettingsOffline, RealHivesGiveOnlySupportedFindings) {
  RealHives hives;
  CFixModule module;
  testing::FixScanResult scan;
  testing::FullScan(module, &scan);
  // The SYSTEM hive's own catalogue: 24 providers, 22 of them the system's
  // mswsock.dll (rated default by the rules, so not listed) and VMware's two
  // VMCI socket providers.
  std::vector<platform::WinsockProvider> providers;
  ASSERT_EQ(platform::Get().System().EnumWinsockProviders(&providers), 0);
  ASSERT_EQ(providers.size(), 24u);
  EXPECT_EQ(providers[0].path, "%SystemRoot%\\system32\\mswsock.dll");
  EXPECT_EQ(providers[0].protocolName, "@%SystemRoot%\\System32\\wshtcpip.dll,-60100");

  std::vector<std::string> found;
  for (HIJACK_INFO* item : scan.items)
    found.push_back(std::string(Text(item->groupCode)) + " " + Text(item->data) + " " + Text(item->value));
  const std::string vsock = "C:\\Program Files\\VMware\\VMware Tools\\VSock SDK\\bin\\win32\\vsocklib.dll";
  // The partial SOFTWARE hive's start page is a newer browser's own page,
  // not the stock "about:blank" of this check: a finding of level 3. The
  // user's two context-menu entries are Office 2010's.
  EXPECT_EQ(found, (std::vector<std::string>{
                       "O28 HKLM\\Software\\Microsoft\\Internet Explorer\\Main "
                       "http://go.microsoft.com/fwlink/p/?LinkId=255141",
                       "O8 res://C:\\PROGRA~1\\MICROS~2\\Office14\\EXCEL.EXE/3000 ",
                       "O8 res://C:\\PROGRA~1\\MICROS~2\\Office14\\ONBttnIE.dll/105 ",
                       "O10 " + vsock + " ",
                       "O10 " + vsock + " ",
                   }));
  for (HIJACK_INFO* item : scan.items) EXPECT_EQ(item->level, 3);
}

}  // namespace
}  // namespace talvor

namespace talvor {
namespace {

TEST(BrowserSettingsOffline, HostsScanWritesNothingAndTheRepairStillCleansTheFile) {
  offline_test::OfflineTree tree;
  tree.AddStandard();
  const std::string hosts = tree.AddFile("Windows/System32/drivers/etc/hosts",
                                         "127.0.0.1 localhost\r\n10.0.0.1 www.bank.example\r\n");
  std::string error;
  auto opened = machine::OpenOfflineInstallation(tree.Root(), "", &error);
  ASSERT_TRUE(opened) << error;
  machine::ScopedPlatform scoped(std::move(opened));
  testing::FixSettingsGuard settings;
  CFixModule module;
  testing::FixScanResult scan;
  testing::SelectiveScan(module, 0x20, &scan);
  ASSERT_EQ(scan.items.size(), 2u);
  // Offline, the scan leaves the cleaned copy unwritten.
  const std::string temp = offline_test::Capture("find " + offline_test::ShellQuote(tree.Root()) + " -iname hosts");
  EXPECT_EQ(temp, hosts + "\n");
  EXPECT_EQ(testing::Repair(module, scan.items[1]), 1);
  EXPECT_EQ(offline_test::ReadAll(hosts), "127.0.0.1 localhost\r\n#10.0.0.1 www.bank.example\r\n");
}

}  // namespace
}  // namespace talvor

namespace talvor {
namespace {

// The user's hive holds the stock zone protocol defaults (read, clean, not
// listed) and no site mappings, cookie decisions or stylesheet; the partial
// software hive no prefixes, about pages or logon notice; the user's
// classes name no class for .htm and .html; the drive holds no browser.
TEST(BrowserSettingsOffline, RealHivesGiveNoZoneOrAssociationFindings) {
  RealHives hives;
  Settings().extraBrowserScans = 1;
  CFixModule module;
  testing::FixScanResult scan;
  testing::SelectiveScan(module, 0x400 | 0x100 | 0x40 | 0x10, &scan);
  EXPECT_TRUE(scan.items.empty()) << Text(scan.items.at(0)->groupCode);
  std::vector<std::string> protocolDefaults;
  for (size_t i = 0; i < module.FindingCount(); ++i) {
    auto* finding = dynamic_cast<CRegValueFinding*>(module.FindingAt(i));
    if (!finding || finding->m_type < 102 || finding->m_type > 106) continue;
    protocolDefaults.push_back(finding->m_name + "=" + FindingValueText(*finding) +
                               (finding->m_exists ? "" : " (missing)"));
  }
  EXPECT_EQ(protocolDefaults, (std::vector<std::string>{"@ivt=1", "file=3", "ftp=3", "http=3", "https=3"}));
}

}  // namespace
}  // namespace talvor
