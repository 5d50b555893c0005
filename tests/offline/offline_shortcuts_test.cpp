// The browser-shortcut scan of an offline installation: the shortcuts of the
// chosen user's profile folders (every profile in turn, as --all-users scans
// them), read through the machine backend's shell-link reader, and nothing
// written by the scan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/hijack_record.h"
#include "platform/machine/offline/offline_machine.h"
#include "platform/machine/shell_link_file.h"
#include "platform/platform.h"
#include "scanners/browser/settings/fix_module.h"
#include "offline_tree.h"
#include "tree_snapshot.h"

namespace {

using namespace offline_test;
using tree_snapshot::Snapshot;
using tree_snapshot::Take;

// Builds the contents of a .lnk file with the backend's own serializer. Just the target and the
// arguments are set; the other fields keep their defaults.
std::string LinkBytes(const std::string& target, const std::string& arguments) {
  talvor::platform::ShellLink link;
  link.targetPath = target;
  link.arguments = arguments;
  return talvor::machine::SerializeShellLink(link);
}

// The normalised arguments of every shortcut item the scan of `user` lists.
std::vector<std::string> ShortcutArguments(const std::string& root, const std::string& user) {
  std::string error;
  auto platform = talvor::machine::OpenOfflineInstallation(root, user, &error);
  // A fatal assertion is not possible in a function that returns a value, so the failure is
  // recorded and an empty list returned.
  EXPECT_TRUE(platform) << error;
  if (!platform) return {};
  // Install swaps the platform for the whole process and hands back the one before it, which has
  // to be put back below for the tests that follow.
  auto previous = talvor::platform::Install(std::move(platform));
  std::vector<std::string> found;
  {
    // The inner block destroys the module while the offline platform is still installed.
    talvor::CFixModule module;
    std::vector<HIJACK_INFO*> items;
    module.ScanBrowser(items, 1);
    for (HIJACK_INFO* item : items) {
      // The text is copied into a string first, because the record is destroyed right after. The
      // scan leaves the records to its caller.
      found.push_back(talvor::Text(item->data));
      talvor::DestroyRecord(item);
    }
  }
  talvor::platform::Install(std::move(previous));
  return found;
}

TEST(OfflineShortcuts, EachProfileShowsItsOwnShortcuts) {
  OfflineTree tree;
  tree.AddStandard();
  // Alice gets a copy of the same user hive, so the differing results below come from the files on
  // each desktop.
  tree.AddHive("NTUSER.DAT", "Users/Alice/NTUSER.DAT");
  {
    HiveEditor software(tree.Path("Windows/System32/config/SOFTWARE"));
    software.Text("Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", "C:\\Program Files");
    software.Save();
  }
  const std::string ie = "C:\\Program Files\\Internet Explorer\\iexplore.exe";
  tree.AddFile("Users/vibranium/Desktop/Internet Explorer.lnk", LinkBytes(ie, "http://one.example/"));
  tree.AddFile("Users/Alice/Desktop/Internet Explorer.lnk", LinkBytes(ie, "http://two.example/"));
  tree.AddFile("Users/Alice/Desktop/broken.lnk", "L\0\0\0cut short");
  // Taken once the fixture is complete, so that the hive edit and the added files do not count as
  // changes.
  const Snapshot before = Take(tree.Root());

  std::string error;
  const auto profiles = talvor::machine::ListOfflineProfiles(tree.Root(), &error);
  std::vector<std::string> names;
  for (const auto& profile : profiles) names.push_back(profile.name);
  // Comparing whole vectors fixes the order of the profiles as well as their names.
  ASSERT_EQ(names, (std::vector<std::string>{"Alice", "vibranium"})) << error;
  // The exact list shows two things: the other profile's address does not leak in, and broken.lnk
  // adds no item and does not stop the scan.
  EXPECT_EQ(ShortcutArguments(tree.Root(), "Alice"), std::vector<std::string>{"http://two.example/"});
  EXPECT_EQ(ShortcutArguments(tree.Root(), "vibranium"), std::vector<std::string>{"http://one.example/"});
  // One comparison covers listing the profiles and both scans.
  EXPECT_EQ(Take(tree.Root()), before);
}

}  // namespace
