// The real hives scanned offline by the special-autorun module and the other
// autorun places: what the rules support, and no fault.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/hijack_record.h"
#include "library/default_rules.h"
#include "platform/machine/machine_builder.h"
#include "platform/machine/offline/offline_machine.h"
#include "scanners/startup/other_autoruns.h"
#include "scanners/startup/sprun_module.h"
#include "tests/offline/offline_tree.h"

namespace talvor {
namespace {

std::vector<std::string> Describe(const std::vector<HIJACK_INFO*>& records) {
  std::vector<std::string> found;
  for (HIJACK_INFO* r : records)
    found.push_back(std::string(Text(r->groupCode)) + " " + std::to_string(r->kind) + " " + Text(r->name) + " | " +
                    Text(r->data) + " | " + std::to_string(r->level));
  return found;
}

TEST(AutorunsOffline, RealHivesGiveOnlySupportedFindings) {
  offline_test::OfflineTree tree;
  tree.AddStandard();
  std::string error;
  auto opened = machine::OpenOfflineInstallation(tree.Root(), "", &error);
  ASSERT_TRUE(opened) << error;
  machine::ScopedPlatform scoped(std::move(opened));

  CSpRunModule special;
  std::vector<HIJACK_INFO*> items;
  special.Load(items);
  const std::vector<std::string> specialFound = Describe(items);
  for (HIJACK_INFO* item : items) DestroyRecord(item);

  COtherAutorunScanner scanner;
  const std::vector<std::string> otherFound = Describe(scanner.Records());
  DefaultRules().Clear();
  // The Winlogon, Windows and boot values of these hives are stock or absent
  // (the user's Windows key has an empty Load, which is not a machine value).
  EXPECT_EQ(specialFound, std::vector<std::string>{});
  // SYSTEM's stock places (win32k.sys written as \SystemRoot\..., the LSA
  // packages, rdpclip, autocheck) are rated default by the rules; the
  // classes hive adds OneDrive's folder menu and the user's hive Anaconda's
  // command-processor hook.
  EXPECT_EQ(otherFound,
            (std::vector<std::string>{
                "O31 6 Autoruns(文件夹右键菜单) | C:\\Users\\jcloudy\\AppData\\Local\\Microsoft\\OneDrive\\"
                "18.044.0301.0006\\amd64\\FileSyncShell64.dll | 3",
                "O31 9 Autoruns(命令处理器AutoRun) | C:\\Users\\tony\\Anaconda3\\condabin\\conda_hook.bat | 3",
            }));
}

}  // namespace
}  // namespace talvor
