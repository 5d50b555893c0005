// How changes reach the hive files of an offline installation: backups that
// are whole or made again, hives that may not be replaced, values too large
// for the hive, other writers, what killed runs left, and a disable of the
// Run module that fails without changing a byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/machine/machine_builder.h"
#include "platform/machine/offline/hive_file.h"
#include "platform/machine/offline/offline_machine.h"
#include "platform/machine/offline/offline_open.h"
#include "platform/machine/machine_warnings.h"
#include "registry_helpers.h"
#include "offline_tree.h"
#include "tests/startup/run_test_support.h"

namespace {

using namespace offline_test;
using namespace talvor::platform;
using talvor::machine::OfflineWarnings;
using talvor::machine::offline::kHiveBackupSuffix;
using talvor::machine::offline::OpenInstallationRegistry;

constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kStore = "Software\\Microsoft\\Windows\\CurrentVersion\\Run\\KovoDisabled";

// Returns null on failure, with the reason already recorded. ADD_FAILURE doesn't end the test, so
// a caller that would use the result needs its own ASSERT_TRUE.
std::unique_ptr<talvor::machine::offline::OpenedInstallation> Open(const OfflineTree& tree) {
  std::string error;
  auto opened = OpenInstallationRegistry(tree.Root(), "", &error);
  if (!opened) ADD_FAILURE() << error;
  return opened;
}

// Both fragments must occur in one and the same warning. Asking for the hive's path along with the
// reason keeps a warning about some other hive from satisfying the check.
bool AnyWarning(const std::string& a, const std::string& b) {
  for (const auto& w : OfflineWarnings())
    if (w.find(a) != std::string::npos && w.find(b) != std::string::npos) return true;
  return false;
}

std::string AllWarnings() {
  std::string all;
  for (const auto& w : OfflineWarnings()) all += w + "\n";
  return all;
}

// Creates the key where it is missing, then writes one string value. The first code that is not
// success is returned, so a test sees a refusal whether it comes from creating the key or from
// setting the value.
long SetText(IRegistry& reg, const std::string& path, const std::string& name,
             const std::string& text) {
  KeyHandle key = 0;
  bool created = false;
  long rc = reg.CreateKey(kHkeyCurrentUser, path, &key, &created);
  if (rc != kErrorSuccess) return rc;
  // The terminator is part of the data: "C:\new.exe" has 10 characters and is passed as 11 bytes.
  rc = reg.SetValue(key, name, kRegSz, text + '\0');
  reg.CloseKey(key);
  return rc;
}

// Googletest builds a new fixture object for each test, so a test may damage or rewrite its hive
// without the next one seeing it. SetUp has to fill the tree before any test uses the path in
// `hive`.
class HiveCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.AddStandard();
    hive = tree.Path("Users/vibranium/NTUSER.DAT");
  }
  OfflineTree tree;
  std::string hive;
};

// File permissions alone would not stop a replacement: a rename needs write access to the folder,
// not to the file it replaces. The refusal therefore has to come from a check of the file itself,
// and the warning has to name what was found.
TEST_F(HiveCommitTest, AHiveThatMayNotBeReplacedIsLeftAsItIs) {
  struct Case {
    const char* what;
    const char* command;  // makes the hive unwritable
    const char* undo;
    const char* reason;
  };
  const Case cases[] = {
      {"read-only", "chmod 0444 ", "chmod 0644 ", "read-only file"},
      {"immutable", "chattr +i ", "chattr -i ", "immutable file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int status = 0;
    // Setting the immutable flag needs support from the file system and privileges. A non-zero
    // exit status skips that case, so the test can still run where one of the two is lacking.
    Capture(std::string(c.command) + ShellQuote(hive) + " 2>/dev/null", &status);
    if (status != 0) {
      std::printf("skipped the %s case: not supported here\n", c.what);
      continue;
    }
    std::string before = ReadAll(hive);
    struct stat was;
    ASSERT_EQ(stat(hive.c_str(), &was), 0);
    {
      // The installation is closed at the end of this block, before the hive is looked at again,
      // so a write made as late as closing would be noticed too.
      auto opened = Open(tree);
      ASSERT_TRUE(opened);
      EXPECT_NE(SetText(*opened->registry, kRun, "Evil", "C:\\evil.exe"), kErrorSuccess);
      EXPECT_TRUE(AnyWarning(hive, c.reason)) << AllWarnings();
    }
    struct stat now;
    ASSERT_EQ(stat(hive.c_str(), &now), 0);
    // The protection is lifted before the expectations are checked, because an immutable file
    // cannot be deleted with the rest of the tree. The inode was read before this, and is compared
    // since a renamed copy with equal bytes would pass the comparison of contents.
    Capture(std::string(c.undo) + ShellQuote(hive));
    EXPECT_EQ(now.st_ino, was.st_ino);  // not replaced by a rename
    EXPECT_EQ(ReadAll(hive), before);
  }
}

TEST_F(HiveCommitTest, OnlyAWholeBackupIsKept) {
  std::string backup = hive + kHiveBackupSuffix;
  std::string original = ReadAll(hive);
  std::string elsewhere = tree.Path("elsewhere");
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool written;  // the hive is written and the backup is the hive as it was
  };
  // The first four cases must end with a whole backup, whatever stood at its path. In the last,
  // the path is a folder with a child in it, which neither a rename of a file onto it nor a plain
  // rmdir can displace, so the write itself must be refused.
  const Case cases[] = {
      {"none", [] {}, true},
      {"truncated by a kill", [&] { WriteAll(backup, original.substr(0, 5000)); }, true},
      {"empty", [&] { WriteAll(backup, ""); }, true},
      {"dangling link", [&] { ASSERT_EQ(symlink(elsewhere.c_str(), backup.c_str()), 0); }, true},
      {"folder", [&] { tree.AddFolder("Users/vibranium/NTUSER.DAT.talvor-backup/x"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no backup and the original hive, since the case before may have left
    // both changed. For a link, rm removes the link and not what it points to, hence the second
    // path.
    Capture("rm -rf " + ShellQuote(backup) + " " + ShellQuote(elsewhere));
    WriteAll(hive, original);
    c.plant();
    auto opened = Open(tree);
    ASSERT_TRUE(opened);
    long rc = SetText(*opened->registry, kRun, "New", "C:\\new.exe");
    EXPECT_FALSE(Exists(elsewhere));  // a link is replaced, never written through
    if (c.written) {
      EXPECT_EQ(rc, kErrorSuccess) << AllWarnings();
      struct stat st;
      // Unlike stat, lstat does not follow links, so a backup that is still a link fails the check
      // for a regular file.
      ASSERT_EQ(lstat(backup.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(ReadAll(backup), original);
    } else {
      EXPECT_NE(rc, kErrorSuccess);
      EXPECT_EQ(ReadAll(hive), original);
      EXPECT_TRUE(AnyWarning(hive, "no backup possible")) << AllWarnings();
    }
  }
  // A whole backup made earlier stays as it is.
  Capture("rm -rf " + ShellQuote(backup));
  // The hive holds its original bytes here, because the folder case before was refused. The write
  // below must succeed without renewing the backup.
  std::string earlier = ReadAll(CachedHive("NTUSER.DAT"));
  WriteAll(backup, earlier);
  auto opened = Open(tree);
  ASSERT_EQ(SetText(*opened->registry, kRun, "Later", "C:\\later.exe"), kErrorSuccess);
  EXPECT_EQ(ReadAll(backup), earlier);
}

TEST_F(HiveCommitTest, AValueTooLargeForTheHiveIsRefusedBeforeAnythingChanges) {
  auto opened = Open(tree);
  ASSERT_TRUE(opened);
  // An NTUSER.DAT of format 1.3: hivex writes data cells up to its limit only.
  std::string before = ReadAll(hive);
  KeyHandle run = 0;
  ASSERT_EQ(opened->registry->OpenKey(kHkeyCurrentUser, kRun, kKeyAllAccess, &run), 0);
  // One byte above the limit is the smallest size that has to be refused, so an off-by-one in the
  // check would show.
  std::string huge(talvor::machine::offline::kHivexMaxValueSize + 1, 'x');
  EXPECT_NE(opened->registry->SetValue(run, "Huge", kRegBinary, huge), kErrorSuccess);
  opened->registry->CloseKey(run);
  EXPECT_EQ(ReadAll(hive), before);
  EXPECT_TRUE(AnyWarning(hive, "value too large for the hive")) << AllWarnings();
  // The refusal comes before the step that makes a backup, so an attempt that writes nothing
  // leaves no new file behind either.
  EXPECT_FALSE(Exists(hive + kHiveBackupSuffix));
}

// The second installation holds a copy of the hive without "One". Were that copy written out as it
// stands, the first writer's value would be lost, so the second has to put its change on top of
// what the file holds by then.
TEST_F(HiveCommitTest, AWriterKeepsWhatAnotherProcessWroteSinceItLoaded) {
  auto first = Open(tree);
  auto second = Open(tree);  // loaded before the first one writes
  ASSERT_TRUE(first && second);
  ASSERT_EQ(SetText(*first->registry, kStore, "One", "rem C:\\one.exe"), kErrorSuccess);
  // The second writer's open key handle is found again in the hive read anew.
  KeyHandle run = 0;
  ASSERT_EQ(second->registry->OpenKey(kHkeyCurrentUser, kRun, kKeyAllAccess, &run), 0);
  ASSERT_EQ(SetText(*second->registry, kStore, "Two", "rem C:\\two.exe"), kErrorSuccess);
  ASSERT_EQ(second->registry->DeleteValue(run, "Sidebar"), kErrorSuccess);
  second->registry->CloseKey(run);
  // A third installation reads the result from disk; asking either writer could show what it holds
  // in memory instead.
  auto after = Open(tree);
  std::string data;
  EXPECT_TRUE(ReadValue(*after->registry, kHkeyCurrentUser, kStore, "One", &data));
  EXPECT_TRUE(ReadValue(*after->registry, kHkeyCurrentUser, kStore, "Two", &data));
  EXPECT_FALSE(ReadValue(*after->registry, kHkeyCurrentUser, kRun, "Sidebar", &data));
  // The command line tool of hivex reads the file without any of the project's registry code, as
  // an independent witness that the hive is well formed. It prints the string and a newline.
  EXPECT_EQ(Capture("hivexget " + ShellQuote(hive) + " '\\Software\\Microsoft\\Windows\\"
                    "CurrentVersion\\Run\\KovoDisabled' One"),
            "rem C:\\one.exe\n");
}

TEST_F(HiveCommitTest, TemporariesOfKilledRunsAreRemovedAtOpen) {
  // The names cover temporaries of the hive and of its backup, with and without trailing numbers,
  // and beside two different hives.
  const std::vector<std::string> stale = {
      "Users/vibranium/NTUSER.DAT.talvor-new", "Users/vibranium/NTUSER.DAT.talvor-new-77-0",
      "Users/vibranium/NTUSER.DAT.talvor-backup.tmp-77-1",
      "Windows/System32/config/SYSTEM.talvor-new-9-2"};
  for (const auto& name : stale) tree.AddFile(name, "partial");
  // The marker stands in the middle of this name with other text after it, so a cleanup that
  // merely searched names for ".talvor-new" would delete a file of the user's.
  tree.AddFile("Users/vibranium/notes.talvor-new.txt", "the user's");
  auto opened = Open(tree);
  ASSERT_TRUE(opened);
  for (const auto& name : stale) EXPECT_FALSE(Exists(tree.Path(name))) << name;
  EXPECT_TRUE(Exists(tree.Path("Users/vibranium/notes.talvor-new.txt")));
  std::string data;
  EXPECT_TRUE(ReadValue(*opened->registry, kHkeyCurrentUser, kRun, "Sidebar", &data));
}

// Marks the hive as format 1.5, where data above 16344 bytes belongs in
// big-data records, and gives its base block a valid checksum again.
void MakeFormat15(const std::string& path) {
  std::string bytes = ReadAll(path);
  bytes[0x18] = 5;
  // The checksum is the XOR of the 127 little-endian words before offset 0x1FC, where it is
  // stored. Each byte is made unsigned first: where char is signed, a byte of 0x80 or more would
  // otherwise be sign-extended and spill into the higher bytes of its word.
  uint32_t sum = 0;
  for (size_t at = 0; at < 0x1FC; at += 4)
    sum ^= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
  for (int i = 0; i < 4; ++i) bytes[0x1FC + i] = static_cast<char>(sum >> (8 * i));
  WriteAll(path, bytes);
}

TEST_F(HiveCommitTest, AFailedDisableLeavesTheHiveByteForByte) {
  // Stored as UTF-16, the 9013 characters take more than 18,000 bytes, which is above the 16344
  // that fit one cell in format 1.5. The value has to be saved before the format is raised, while
  // a single cell may still hold it.
  HiveEditor(hive).Text(kRun, "Large", "C:\\large.exe " + std::string(9000, 'a')).Save();
  MakeFormat15(hive);
  std::string before = ReadAll(hive);
  std::string error;
  auto platform = talvor::machine::OpenOfflineInstallation(tree.Root(), "", &error);
  ASSERT_TRUE(platform) << error;
  // The module is constructed without a platform argument, so the installation has to be put in
  // place before the module is created and scanned.
  talvor::machine::ScopedPlatform scoped(std::move(platform));
  talvor::testing::SettingsGuard settings;
  talvor::CRunModule module;
  talvor::testing::ScanResult scan = talvor::testing::Scan(module);
  HIJACK_INFO* item = scan.Find("Large");
  ASSERT_NE(item, nullptr);
  uint32_t claimed = 0;
  // Zero means that nothing was disabled. The value must be copied to the store key before it
  // leaves Run, and that copy is what the size limit refuses.
  EXPECT_EQ(module.Remove(item, &claimed), 0);
  EXPECT_EQ(ReadAll(hive), before);
  EXPECT_TRUE(AnyWarning(hive, "value too large for the hive")) << AllWarnings();
  std::string data;
  EXPECT_FALSE(ReadValue(scoped->Registry(), kHkeyCurrentUser, kStore, "Large", &data));
  // An empty store key would also be a change, so the key created for the copy must be gone as
  // well as the value. The entry in Run still has to be readable.
  EXPECT_FALSE(KeyExists(scoped->Registry(), kHkeyCurrentUser, kStore));
  EXPECT_TRUE(ReadValue(scoped->Registry(), kHkeyCurrentUser, kRun, "Large", &data));
}

}  // namespace
