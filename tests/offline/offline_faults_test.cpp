// Hives that are dirty, truncated or corrupted, and writes that cannot be
// committed: clear messages naming the file, nothing crashes, nothing written.
#include <gtest/gtest.h>

#include <functional>

#include "platform/machine/offline/offline_open.h"
#include "registry_helpers.h"
#include "offline_tree.h"
#include "tests/machine/write_limits.h"

namespace {

using namespace offline_test;
using namespace talvor::platform;
using talvor::machine::LastRegistryError;
using talvor::machine::OfflineWarnings;
using talvor::machine::offline::OpenInstallationRegistry;

constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// An open failure is recorded here but does not stop the test, so a caller must still check the
// returned pointer before it uses the registry.
std::unique_ptr<talvor::machine::offline::OpenedInstallation> Open(const OfflineTree& tree) {
  std::string error;
  auto opened = OpenInstallationRegistry(tree.Root(), "", &error);
  if (!opened) ADD_FAILURE() << error;
  return opened;
}

// Both parts must occur in the same warning. Matching the hive's path together with the reason
// keeps a warning about another hive from satisfying the check.
bool AnyWarning(const std::string& part1, const std::string& part2) {
  for (const auto& w : OfflineWarnings())
    if (w.find(part1) != std::string::npos && w.find(part2) != std::string::npos) return true;
  return false;
}

std::string AllWarnings() {
  std::string all;
  for (const auto& w : OfflineWarnings()) all += w + "\n";
  return all;
}

// The key is opened, not created, so it must already exist. The first failing code is returned,
// which means a refusal looks the same whether it came from opening for write access or from
// setting the value.
long SetText(IRegistry& reg, RootKey root, const std::string& path, const std::string& name,
             const std::string& text) {
  KeyHandle key = 0;
  long rc = reg.OpenKey(root, path, kKeyAllAccess, &key);
  if (rc != 0) return rc;
  rc = reg.SetValue(key, name, kRegSz, text + '\0');
  reg.CloseKey(key);
  return rc;
}

// Reads every key and value below `path` (depth-limited).
size_t WalkAll(IRegistry& reg, RootKey root, const std::string& path, int depth = 0) {
  size_t seen = Values(reg, root, path).size();
  // A damaged subkey list can lead back to a key above it, and this limit ends such a loop. A key
  // at depth 41 still has its values counted, but its subkeys are not entered.
  if (depth > 40) return seen;
  // An empty path stands for the root, whose children are named without a leading backslash. Each
  // child counts one for itself plus what its own walk finds.
  for (const auto& name : Subkeys(reg, root, path))
    seen += 1 + WalkAll(reg, root, path.empty() ? name : path + "\\" + name, depth + 1);
  return seen;
}

TEST(OfflineFaults, DirtyHiveWithoutItsLogsIsReadButNeverWritten) {
  // The real UsrClass.dat was copied from a running system: its sequence
  // numbers differ (256 and 255); its logs are left out here.
  OfflineTree tree;
  tree.AddStandard();
  std::string classes = tree.Path("Users/vibranium/AppData/Local/Microsoft/Windows/UsrClass.dat");
  // Taken before the hive is opened, so the comparison below also covers anything that opening it
  // might write.
  std::string original = ReadAll(classes);
  auto opened = Open(tree);
  ASSERT_TRUE(opened);
  auto& reg = *opened->registry;
  EXPECT_TRUE(KeyExists(reg, kHkeyClassesRoot, ".3g2"));
  EXPECT_TRUE(AnyWarning(classes, "will not be written")) << AllWarnings();

  EXPECT_EQ(SetText(reg, kHkeyClassesRoot, ".3g2", "x", "y"), kErrorAccessDenied);
  // Read straight after the refused write, because a later registry call can replace the text; a
  // successful one leaves it empty, as the end of this test shows.
  std::string message = LastRegistryError();
  EXPECT_NE(message.find(classes), std::string::npos) << message;
  EXPECT_NE(message.find("transaction logs are missing"), std::string::npos) << message;
  // Deleting a tree and creating a key must be refused like setting a value. The creation goes in
  // through HKEY_USERS, so the refusal belongs to the hive and not to the root it is reached by.
  EXPECT_EQ(reg.DeleteKeyTree(kHkeyClassesRoot, ".3g2"), kErrorAccessDenied);
  KeyHandle key = 0;
  EXPECT_EQ(reg.CreateKey(kHkeyUsers, "vibranium_Classes\\New", &key, nullptr), kErrorAccessDenied);
  EXPECT_EQ(ReadAll(classes), original);
  // The refusal comes before the backup step, so not even a copy is left beside the hive.
  EXPECT_FALSE(Exists(classes + ".talvor-backup"));
  // The user's own hive is clean and takes the change.
  EXPECT_EQ(SetText(reg, kHkeyCurrentUser, kRun, "x", "y"), 0);
  EXPECT_EQ(LastRegistryError(), "");
}

// Builds the smallest log the tests need: a 512-byte header followed by a 4096-byte area that
// either holds one entry or stays zero.
std::string LogFile(uint32_t sequence, bool withEntry) {
  std::string log(4096 + 512, '\0');
  log.replace(0, 4, "regf");
  // The number is stored twice, lowest byte first: 749 is 0x2ED and becomes ED 02 00 00 at offsets
  // 4 and 8. Equal copies make the header itself look complete.
  for (int i = 0; i < 4; ++i) {
    log[4 + i] = static_cast<char>(sequence >> (8 * i));
    log[8 + i] = static_cast<char>(sequence >> (8 * i));
  }
  if (withEntry) {
    log.replace(512, 4, "HvLE");
    // The size is little-endian too: 00 10 and two bytes left zero by the fill give 0x1000, which
    // is 4096.
    log[516] = 0x00;
    log[517] = 0x10;  // entry size 4096
    for (int i = 0; i < 4; ++i) log[512 + 12 + i] = static_cast<char>(sequence >> (8 * i));
  }
  return log;
}

// What decides is the entry's sequence against the hive's 749: 749 and 760 still wait to be
// applied and block writing, 700 is already behind. In the last case the header says 800, yet
// without an entry nothing is pending and the write goes through.
TEST(OfflineFaults, NewFormatLogEntriesAheadOfTheHiveBlockWrites) {
  // NTUSER.DAT's sequence numbers are both 749.
  struct Case {
    const char* name;
    const char* logName;
    uint32_t entrySequence;
    bool withEntry;
    bool writable;
  } cases[] = {
      {"entry at the hive's sequence", "NTUSER.DAT.LOG1", 749, true, false},
      {"entry beyond it, other case", "ntuser.dat.log2", 760, true, false},
      {"stale entry", "NTUSER.DAT.LOG1", 700, true, true},
      {"log without entries", "NTUSER.DAT.LOG1", 800, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OfflineTree tree;
    tree.AddStandard();
    tree.AddFile(std::string("Users/vibranium/") + c.logName, LogFile(c.entrySequence, c.withEntry));
    auto opened = Open(tree);
    ASSERT_TRUE(opened);
    long rc = SetText(*opened->registry, kHkeyCurrentUser, kRun, "x", "y");
    EXPECT_EQ(rc == 0, c.writable) << LastRegistryError();
    // The message must use the file name as it is spelled on disk, so the lower-case log is
    // expected in lower case.
    if (!c.writable) EXPECT_NE(LastRegistryError().find(c.logName), std::string::npos);
  }
}

TEST(OfflineFaults, BadHiveFilesAreNamedAndTheScanGoesOn) {
  // The cut cases start from a genuine hive: 2000 bytes end inside the 4096-byte header, while
  // 4096 bytes keep the whole header and no data after it.
  std::string user = ReadAll(CachedHive("NTUSER.DAT"));
  struct Case {
    const char* name;
    std::string softwareBytes;
    const char* expected;
  } cases[] = {
      {"empty file", "", "not a registry hive"},
      {"not a hive", std::string(8192, 'x'), "not a registry hive"},
      {"cut inside the header", user.substr(0, 2000), "truncated"},
      {"header without bins", user.substr(0, 4096), "cannot read hive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OfflineTree tree;
    // The standard tree is made without SOFTWARE, so that the bad bytes can take its place.
    tree.AddStandard(false);
    std::string software = tree.AddFile("Windows/System32/config/SOFTWARE", c.softwareBytes);
    auto opened = Open(tree);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(AnyWarning(software, c.expected)) << AllWarnings();
    EXPECT_FALSE(KeyExists(*opened->registry, kHkeyLocalMachine, "SOFTWARE"));
    // SYSTEM and the user's hive must load as usual; one unreadable hive costs only its own keys.
    EXPECT_GT(Subkeys(*opened->registry, kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services").size(), 300u);
    EXPECT_EQ(Values(*opened->registry, kHkeyCurrentUser, kRun).size(), 1u);
  }
}

TEST(OfflineFaults, TruncatedHiveIsReadAsFarAsItGoesButNotWritten) {
  OfflineTree tree;
  tree.AddStandard();
  std::string hive = tree.Path("Users/vibranium/NTUSER.DAT");
  // Keeps the header and the first 256 KiB after it, 266240 bytes in all, so the header still
  // describes more data than the file holds.
  std::string cut = ReadAll(hive).substr(0, 4096 + 256 * 1024);
  WriteAll(hive, cut);
  auto opened = Open(tree);
  ASSERT_TRUE(opened);
  EXPECT_GT(WalkAll(*opened->registry, kHkeyCurrentUser, ""), 0u);
  EXPECT_TRUE(AnyWarning(hive, "truncated")) << AllWarnings();
  // The write goes to the root key of the hive, so the result does not depend on the Run key
  // having survived the cut.
  EXPECT_EQ(SetText(*opened->registry, kHkeyCurrentUser, "", "x", "y"), kErrorAccessDenied);
  EXPECT_NE(LastRegistryError().find("truncated"), std::string::npos);
  EXPECT_EQ(ReadAll(hive), cut);
}

TEST(OfflineFaults, CorruptedCellsNeverCrashAScan) {
  // Damage spread over the cells of the user's hive and of SYSTEM, in
  // several patterns; every key and value is then read.
  const std::function<void(std::string&)> damages[] = {
      [](std::string& b) { for (size_t i = 4096 + 32; i < b.size(); i += 97) b[i] = static_cast<char>(b[i] ^ 0xFF); },
      [](std::string& b) { for (size_t i = 4096 + 32; i < b.size(); i += 4099) b.replace(i, 4, "\xff\xff\xff\x7f", 4); },
      [](std::string& b) { for (size_t i = 8192; i + 8 < b.size(); i += 8192) b.replace(i, 8, 8, '\0'); },
  };
  // The patterns flip every 97th byte, put 0x7FFFFFFF over four bytes at steps of 4099, and zero
  // eight bytes at each multiple of 8192. All start beyond the header and the first 32 bytes after
  // it, so the damage meets the reader while it walks and not when it checks the file's header.
  for (size_t d = 0; d < sizeof damages / sizeof damages[0]; ++d) {
    SCOPED_TRACE(d);
    OfflineTree tree;
    tree.AddStandard();
    for (const char* relative : {"Users/vibranium/NTUSER.DAT", "Windows/System32/config/SOFTWARE"}) {
      std::string bytes = ReadAll(tree.Path(relative));
      damages[d](bytes);
      WriteAll(tree.Path(relative), bytes);
    }
    auto opened = Open(tree);
    ASSERT_TRUE(opened);
    // The counts are dropped on purpose: how much survives depends on the damage, and the walks
    // only have to return.
    WalkAll(*opened->registry, kHkeyCurrentUser, "");
    WalkAll(*opened->registry, kHkeyLocalMachine, "SOFTWARE");
    WalkAll(*opened->registry, kHkeyClassesRoot, "");
    // Only the user's hive and SOFTWARE were damaged, so the services in SYSTEM must still be
    // complete.
    EXPECT_GT(Subkeys(*opened->registry, kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services").size(), 300u);
  }
}

TEST(OfflineFaults, FailedCommitLeavesHiveAndViewUnchanged) {
  OfflineTree tree;
  tree.AddStandard();
  std::string hive = tree.Path("Users/vibranium/NTUSER.DAT");
  auto opened = Open(tree);
  ASSERT_TRUE(opened);
  auto& reg = *opened->registry;
  {
    // The backup is made first; then the hive's own write runs out of room.
    ASSERT_EQ(SetText(reg, kHkeyCurrentUser, kRun, "First", "C:\\first.exe"), kErrorSuccess);
  }
  // Taken after the first change, so the expected state includes "First" and the comparison covers
  // the failed write alone.
  std::string original = ReadAll(hive);
  {
    // The hive is larger than 64 KiB, so writing it out must fail. The limit ends with this block,
    // before the checks below.
    machine_test::ScopedFileSizeLimit limit(64 * 1024);
    EXPECT_EQ(SetText(reg, kHkeyCurrentUser, kRun, "Evil", "C:\\evil.exe"), kErrorAccessDenied);
  }
  EXPECT_NE(LastRegistryError().find("cannot write hive " + hive), std::string::npos)
      << LastRegistryError();
  std::string data;
  // The value must be gone from the open registry as well as from the file, otherwise later reads
  // would show a change that was never stored.
  EXPECT_FALSE(ReadValue(reg, kHkeyCurrentUser, kRun, "Evil", &data));
  // These are "Sidebar", which the hive came with, and "First".
  EXPECT_EQ(Values(reg, kHkeyCurrentUser, kRun).size(), 2u);
  EXPECT_EQ(ReadAll(hive), original);
  EXPECT_TRUE(AnyWarning(hive, "file too large")) << AllWarnings();
}

}  // namespace
