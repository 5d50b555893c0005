// Scans of a described machine create no folders: the application-data
// folder of a Startup store is named, not made, and the disable that needs
// the store makes it then.
#include <gtest/gtest.h>

#include "../offline/tree_snapshot.h"
#include "platform/machine/machine_builder.h"
#include "run_test_support.h"
#include "system/special_folders.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using machine::ScopedPlatform;
using namespace platform;
using namespace testing;

// A scan must leave the machine's directory exactly as it was, even where the application-data
// folder is missing. The test compares snapshots taken before and after, with and without disabled
// entries listed, because listing them also sends the scan to the stores.
TEST(RunScanFolders, AScanOfAMachineWithoutApplicationDataCreatesNothing) {
  for (uint32_t listDisabled : {0u, 1u}) {
    SCOPED_TRACE(listDisabled ? "listing disabled entries" : "active entries only");
    SettingsGuard settings;
    MachineBuilder builder;
    builder.String(kHkeyLocalMachine, kRunKey, "active", "C:\\a.exe").File(kUserStartup + "\\user.exe", "MZ");
    // Build lays the machine out on disk first, so the first snapshot is taken before anything is
    // opened or scanned.
    const std::string dir = builder.Build();
    const tree_snapshot::Snapshot before = tree_snapshot::Take(dir);
    ScopedPlatform p(builder.Open());
    Settings().listDisabled = listDisabled;
    CRunModule module;
    ScanResult scan = Scan(module);
    EXPECT_EQ(tree_snapshot::Differences(before, tree_snapshot::Take(dir)), "");
    const HIJACK_INFO* user = scan.Find("user.exe");
    ASSERT_NE(user, nullptr);
    // The record already carries the path where a store would go, although no such folder exists
    // yet.
    EXPECT_EQ(Text(user->backupPath), kUserAppData);
    EXPECT_FALSE(FileThere(kUserAppData));
  }
}

TEST(RunScanFolders, DisablingAStartupFileMakesTheMissingStoreFolders) {
  SettingsGuard settings;
  MachineBuilder builder;
  builder.File(kUserStartup + "\\user.exe", "MZ user");
  ScopedPlatform p(builder.Open());
  CRunModule module;
  ScanResult scan = Scan(module);
  HIJACK_INFO* user = scan.Find("user.exe");
  ASSERT_NE(user, nullptr);
  uint32_t claimed = 0;
  // Neither the application-data folder nor the store inside it exists at this point. Remove has
  // to create both before it can move the file.
  EXPECT_EQ(module.Remove(user, &claimed), 1);
  std::string bytes;
  EXPECT_EQ(Get().Files().ReadFile(kUserStore + "\\user.exe", &bytes), kErrorSuccess);
  EXPECT_EQ(bytes, "MZ user");
  EXPECT_FALSE(FileThere(kUserStartup + "\\user.exe"));
}

TEST(RunScanFolders, SpecialFolderLookupsNeverCreateTheFolder) {
  MachineBuilder builder;
  const std::string dir = builder.Build();
  const tree_snapshot::Snapshot before = tree_snapshot::Take(dir);
  ScopedPlatform p(builder.Open());
  // In the shell's own lookup this flag asks for a missing folder to be created. Here it must
  // change neither the path returned nor the disk.
  constexpr uint32_t kFlagCreate = 0x8000;
  const std::string cookies = SpecialFolderPath(kCsidlCookies | kFlagCreate);
  EXPECT_EQ(cookies, SpecialFolderPath(kCsidlCookies));
  // Without this check two empty answers would pass as equal.
  EXPECT_FALSE(cookies.empty());
  EXPECT_EQ(StandardSpecialFolder(kCsidlCookies | kFlagCreate), StandardSpecialFolder(kCsidlCookies));
  EXPECT_EQ(tree_snapshot::Differences(before, tree_snapshot::Take(dir)), "");
}

}  // namespace
}  // namespace talvor
