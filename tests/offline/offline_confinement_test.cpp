// An offline installation and the engine's folder beside it: bare names are
// looked up on the installation only, and its pipes and devices are never read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/machine/machine_platform.h"
#include "platform/machine/offline/offline_machine.h"
#include "platform/platform.h"
#include "offline_tree.h"

namespace {

using namespace offline_test;
using namespace talvor::platform;

TEST(OfflineConfinement, BareNamesAreNeverFoundInTheEnginesFolder) {
  const std::string home = talvor::machine::EngineHomeDir();
  ASSERT_TRUE(Exists(home + "/LibRun.dat")) << home;
  OfflineTree tree;
  tree.AddStandard();
  std::string error;
  auto platform = talvor::machine::OpenOfflineInstallation(tree.Root(), "", &error);
  ASSERT_TRUE(platform) << error;
  IFileSystem& fs = platform->Files();
  std::string found;
  FileInfo info;
  EXPECT_FALSE(fs.SearchPath("LibRun.dat", "", &found)) << found;
  EXPECT_EQ(fs.GetInfo("Z:\\Talvor\\LibRun.dat", &info), kErrorPathNotFound);
  {
    EngineFolderAccess engineFolder;
    EXPECT_EQ(fs.GetInfo("Z:\\Talvor\\LibRun.dat", &info), kErrorSuccess);
  }
  // The installation's own file of that name is the one found.
  tree.AddFile("Windows/System32/LibRun.dat", "machine's own");
  ASSERT_TRUE(fs.SearchPath("LibRun.dat", "", &found));
  EXPECT_EQ(found.substr(0, 3), "C:\\");
}

TEST(OfflineConfinement, APipeOnTheDriveIsNotRead) {
  OfflineTree tree;
  tree.AddStandard();
  ASSERT_EQ(mkfifo(tree.Path("pipe.exe").c_str(), 0644), 0);
  std::string error;
  auto platform = talvor::machine::OpenOfflineInstallation(tree.Root(), "", &error);
  ASSERT_TRUE(platform) << error;
  std::string bytes;
  VersionResource version;
  EXPECT_EQ(platform->Files().ReadFile("C:\\pipe.exe", &bytes), kErrorAccessDenied);
  EXPECT_FALSE(platform->Versions().Read("C:\\pipe.exe", &version));
}

}  // namespace
