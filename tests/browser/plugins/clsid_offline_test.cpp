// The plug-in scan of an offline installation made of the real test hives:
// it lists what the hives register and nothing more, reads classes that only
// the user's classes hive holds, and changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../offline/offline_tree.h"
#include "../../offline/tree_snapshot.h"
#include "platform/machine/offline/offline_machine.h"
#include "platform/platform.h"
#include "talvor/talvor.h"

namespace {

using namespace offline_test;

struct Found {
  uint32_t group;
  uint32_t rootKey;
  std::string clsid, name, filePath, description;
};

// EngLoad of the plug-in module alone on the installation at `root`.
std::vector<Found> ScanPlugins(const std::string& root) {
  std::string error;
  auto platform = talvor::machine::OpenOfflineInstallation(root, "", &error);
  EXPECT_TRUE(platform) << error;
  if (!platform) return {};
  auto previous = talvor::platform::Install(std::move(platform));
  EXPECT_EQ(EngLoad(nullptr, TALVOR_MODULE_PLUGINS), 0);
  std::vector<Found> found;
  uint32_t position = 0;
  HIJACK_INFO* item = nullptr;
  while (EngGetNext(&position, &item) && item)
    found.push_back({item->group, item->rootKey, item->clsid.str, item->name.str, item->filePath.str,
                     item->description.str});
  talvor::platform::Install(std::move(previous));
  return found;
}

// The real hives register no helper object (neither hive has the key), no
// toolbar (the Toolbar keys hold only "Locked" and "ShowDiscussionButton",
// which name no class) and only the browser's own search hook, which is
// never listed.
TEST(ClsidOffline, TheRealHivesRegisterNoPlugIn) {
  OfflineTree tree;
  tree.AddStandard();
  const tree_snapshot::Snapshot before = tree_snapshot::Take(tree.Root());
  EXPECT_TRUE(ScanPlugins(tree.Root()).empty());
  EXPECT_EQ(tree_snapshot::Take(tree.Root()), before);
}

// A toolbar planted in the real user hive whose class only the user's real
// classes hive registers: its name and server come from UsrClass.dat.
TEST(ClsidOffline, AToolbarOfTheUsersOwnClassesIsNamedFromTheClassesHive) {
  const std::string classId = "{1BF42E4C-4AF4-4CFD-A1A0-CF2960B8F63E}";
  const std::string server =
      "C:\\Users\\jcloudy\\AppData\\Local\\Microsoft\\OneDrive\\18.044.0301.0006\\amd64\\FileSyncShell64.dll";
  OfflineTree tree;
  tree.AddStandard();
  {
    HiveEditor user(tree.Path("Users/vibranium/NTUSER.DAT"));
    user.Raw("Software\\Microsoft\\Internet Explorer\\Toolbar", classId, hive_t_REG_BINARY, std::string(4, '\0'));
    user.Save();
  }
  const std::vector<Found> found = ScanPlugins(tree.Root());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].group, 59u);
  EXPECT_EQ(found[0].rootKey, 0x80000001u);
  EXPECT_EQ(found[0].clsid, classId);
  EXPECT_EQ(found[0].name, "UpToDateOverlayHandler2 Class");
  EXPECT_EQ(found[0].filePath, server);
  // The server is not part of the installation.
  EXPECT_EQ(found[0].description, "无效的CLSID:" + classId);
}

}  // namespace
