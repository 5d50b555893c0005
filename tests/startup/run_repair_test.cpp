// Disable, enable and delete of startup entries, through the disabled stores.
#include <gtest/gtest.h>

#include "system/registry.h"
#include "system/repair_log.h"
#include "run_test_support.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using machine::ScopedPlatform;
using namespace platform;
using namespace testing;

// The store is a subkey of the Run key it serves, which is why removing the last stored value also
// calls for removing a key.
const std::string kStoreKey = kRunKey + "\\KovoDisabled";

// These tests disable, enable and delete entries and then look at the registry, the files and the
// repair log to see what really happened. A test first describes its machine in `builder`, then
// opens it, then scans through Item, and passes the record it gets to the module. Remove and
// Enable update the record's tick on success and leave it alone on failure, so most checks pair
// the return value with both the tick and the stored bytes.
class RunRepairTest : public ::testing::Test {
 protected:
  // Call this after the builder is filled. Begin starts the log afresh, so the line counts checked
  // later cover just this test's own changes.
  void Open() {
    platform = std::make_unique<ScopedPlatform>(builder.Open());
    RepairLog().Begin();
  }
  // The machine with the values of `keyPath` under `root` impossible to delete.
  void OpenWithDeleteLocked(RootKey root, const std::string& keyPath) {
    // The wrapper takes ownership of the opened machine and refuses deletes under the one key.
    // This makes the second half of a move fail after the write has had its chance.
    platform = std::make_unique<ScopedPlatform>(std::make_unique<DeleteLockedPlatform>(builder.Open(), root, keyPath));
    RepairLog().Begin();
  }
  // Each call scans again and replaces `scan`, so take a fresh pointer from it and don't go on
  // using one from an earlier call. A `ticked` of 1 asks for an active entry, 0 for a disabled
  // one, and 2 accepts either. A missing entry is reported but still returned as null.
  HIJACK_INFO* Item(const std::string& name, uint32_t ticked = 2) {
    scan = Scan(module);
    HIJACK_INFO* item = scan.Find(name, ticked);
    EXPECT_NE(item, nullptr) << name;
    return item;
  }
  SettingsGuard settings;
  MachineBuilder builder;
  std::unique_ptr<ScopedPlatform> platform;
  CRunModule module;
  ScanResult scan;
  // The module reports here that a record is its own, which is separate from whether the action
  // succeeded.
  uint32_t claimed = 0;
};

TEST_F(RunRepairTest, OnlyStartupItemsAreClaimed) {
  Open();
  HIJACK_INFO* other = CreateRecord();
  other->group = 29;
  EXPECT_EQ(module.Remove(other, &claimed), 0);
  EXPECT_EQ(module.Enable(other, &claimed), 0);
  EXPECT_EQ(module.Delete(other, &claimed), 0);
  EXPECT_EQ(claimed, 0u);
  EXPECT_EQ(module.Remove(nullptr, &claimed), 0);
  // Group 2 makes it a startup record, but kind 7 is neither a registry value (0) nor a Startup
  // file (1). The module therefore claims the record and still returns 0.
  other->group = 2;
  other->kind = 7;
  EXPECT_EQ(module.Remove(other, &claimed), 0);
  EXPECT_EQ(claimed, 1u);
  DestroyRecord(other);
}

TEST_F(RunRepairTest, ARegistryEntryRoundTripsThroughTheStore) {
  // The length 38 covers 36 characters of text, the written NUL and the literal's own terminator.
  // Comparing all of them proves that the bytes are moved as stored and not rebuilt from the text.
  const std::string original("\"C:\\Program Files\\App\\app.exe\" /tray\0", 38);
  builder.Value(kHkeyCurrentUser, kRunKey, "App", kRegExpandSz, original);
  Open();
  HIJACK_INFO* item = Item("App");
  ASSERT_EQ(module.Remove(item, &claimed), 1);
  EXPECT_EQ(claimed, 1u);
  EXPECT_EQ(item->ticked, 0u);
  std::string bytes;
  EXPECT_FALSE(StoredValue(kHkeyCurrentUser, kRunKey, "App", &bytes));
  uint32_t type = 0;
  ASSERT_TRUE(StoredValue(kHkeyCurrentUser, kStoreKey, "App", &bytes, &type));
  // The mark is the four bytes "rem " in front of the old data. The value type is kept as well,
  // since enabling has to bring back an expandable string as one.
  EXPECT_EQ(bytes, "rem " + original);
  EXPECT_EQ(type, kRegExpandSz);
  ASSERT_EQ(RepairLog().RegistryLines().size(), 1u);
  EXPECT_EQ(RepairLog().RegistryLines()[0],
            "Reg:DelValue: HKEY_CURRENT_USER\\" + kRunKey + " [App][\"C:\\Program Files\\App\\app.exe\" /tray]");

  // The disabled entry is listed again, unticked, with the same name and data.
  Settings().listDisabled = 1;
  HIJACK_INFO* disabled = Item("App", 0);
  ASSERT_NE(disabled, nullptr);
  EXPECT_STREQ(Text(disabled->data), "\"C:\\Program Files\\App\\app.exe\" /tray");
  ASSERT_EQ(module.Enable(disabled, &claimed), 1);
  EXPECT_EQ(disabled->ticked, 1u);
  ASSERT_TRUE(StoredValue(kHkeyCurrentUser, kRunKey, "App", &bytes, &type));
  EXPECT_EQ(bytes, original);
  EXPECT_EQ(type, kRegExpandSz);
  EXPECT_FALSE(KeyExists(kHkeyCurrentUser, kStoreKey));  // the empty store key is gone
}

// The store key may go only when it is empty: "two" is still in it, so removing the key here would
// lose that entry.
TEST_F(RunRepairTest, EnablingKeepsAStoreThatStillHoldsOtherEntries) {
  builder.String(kHkeyLocalMachine, kStoreKey, "one", "rem C:\\one.exe")
      .String(kHkeyLocalMachine, kStoreKey, "two", "rem C:\\two.exe");
  Open();
  Settings().listDisabled = 1;
  ASSERT_EQ(module.Enable(Item("one"), &claimed), 1);
  std::string bytes;
  EXPECT_TRUE(StoredValue(kHkeyLocalMachine, kRunKey, "one", &bytes));
  // The mark is stripped again, leaving 10 characters and the NUL, 11 bytes.
  EXPECT_EQ(bytes, std::string("C:\\one.exe\0", 11));
  EXPECT_TRUE(StoredValue(kHkeyLocalMachine, kStoreKey, "two", &bytes));
}

TEST_F(RunRepairTest, LongValuesComeBackWhole) {
  // 3 + 400 + 4 gives 407 characters, more than the 258 a scanned record holds. Both directions
  // must therefore take the data from the registry; using the record's text would cut the value
  // for good.
  const std::string longData = "C:\\" + std::string(400, 'L') + ".exe";
  builder.String(kHkeyLocalMachine, kRunKey, "long", longData);
  Open();
  ASSERT_EQ(module.Remove(Item("long"), &claimed), 1);
  Settings().listDisabled = 1;
  ASSERT_EQ(module.Enable(Item("long", 0), &claimed), 1);
  std::string bytes;
  ASSERT_TRUE(StoredValue(kHkeyLocalMachine, kRunKey, "long", &bytes));
  EXPECT_EQ(bytes, longData + '\0');
}

TEST_F(RunRepairTest, AnEntryThatIsGoneIsNotDisabled) {
  builder.String(kHkeyLocalMachine, kRunKey, "gone", "C:\\a.exe");
  Open();
  HIJACK_INFO* item = Item("gone");
  // The value vanishes between the scan and the disable, so the record is stale. Remove has to
  // notice this before it leaves anything in the store, and the log is restarted after this
  // deletion.
  talvor::DeleteValue(kHkeyLocalMachine, kRunKey, "gone");
  RepairLog().Begin();
  EXPECT_EQ(module.Remove(item, &claimed), 0);
  EXPECT_EQ(item->ticked, 1u);
  EXPECT_FALSE(KeyExists(kHkeyLocalMachine, kStoreKey));
}

TEST_F(RunRepairTest, DeleteRemovesARegistryEntryFromBothPlaces) {
  builder.String(kHkeyLocalMachine, kRunKey, "active", "C:\\a.exe")
      .String(kHkeyLocalMachine, kStoreKey, "disabled", "rem C:\\d.exe");
  Open();
  Settings().listDisabled = 1;
  ASSERT_EQ(module.Delete(Item("disabled"), &claimed), 1);
  // The deleted value was the last one in the store, so its key went too.
  EXPECT_FALSE(KeyExists(kHkeyLocalMachine, kStoreKey));
  ASSERT_EQ(module.Delete(Item("active"), &claimed), 1);
  std::string bytes;
  EXPECT_FALSE(StoredValue(kHkeyLocalMachine, kRunKey, "active", &bytes));
  EXPECT_EQ(RepairLog().RegistryLines().size(), 3u);  // two values and the store key
  HIJACK_INFO* empty = CreateRecord();
  InitRecord(2, empty, "O4");
  // A backup path alone does not identify an entry; with an empty key path Delete returns 0.
  SetText(empty->backupPath, kStoreKey);
  EXPECT_EQ(module.Delete(empty, &claimed), 0);  // no key path
  DestroyRecord(empty);
}

// A file's backup path changes meaning with its state. While active it names the application-data
// folder that will hold the store, and once disabled it names the stored copy itself. Both actions
// must update it, or the same record could not be used for the next one.
TEST_F(RunRepairTest, AStartupFileRoundTripsThroughTheStore) {
  builder.File(kUserStartup + "\\tool.exe", "the tool");
  Open();
  HIJACK_INFO* item = Item("tool.exe");
  ASSERT_EQ(module.Remove(item, &claimed), 1);
  EXPECT_EQ(item->ticked, 0u);
  EXPECT_FALSE(FileThere(kUserStartup + "\\tool.exe"));
  std::string bytes;
  ASSERT_EQ(Get().Files().ReadFile(kUserStore + "\\tool.exe", &bytes), 0);
  EXPECT_EQ(bytes, "the tool");
  ASSERT_EQ(RepairLog().FileLines().size(), 1u);
  EXPECT_EQ(RepairLog().FileLines()[0], "File: " + kUserStartup + "\\tool.exe");
  // The record now names its stored copy, so it can be enabled as it is.
  EXPECT_EQ(Text(item->backupPath), kUserStore + "\\tool.exe");
  ASSERT_EQ(module.Enable(item, &claimed), 1);
  ASSERT_EQ(Get().Files().ReadFile(kUserStartup + "\\tool.exe", &bytes), 0);
  EXPECT_EQ(bytes, "the tool");
  EXPECT_FALSE(FileThere(kUserStore));  // the empty store folder went
  EXPECT_EQ(Text(item->backupPath), kUserAppData);
  // And disabled once more from the same record.
  EXPECT_EQ(module.Remove(item, &claimed), 1);
  EXPECT_TRUE(FileThere(kUserStore + "\\tool.exe"));
}

// GBK names whose second byte of a character is 0x5C, the backslash: 誠 is
// D5 5C. The name part is cut at the last real backslash only.
TEST_F(RunRepairTest, AStartupFileWithABackslashTrailByteKeepsItsName) {
  // The first name has the 0x5C byte inside it and the second ends with it. A plain byte search
  // for the last backslash would cut the first to "信.exe" and leave nothing of the second.
  for (const std::string name : {"誠信.exe", "信誠"}) {
    SCOPED_TRACE(name);
    MachineBuilder fresh;
    fresh.File(kUserStartup + "\\" + name, "the tool");
    ScopedPlatform machine(fresh.Open());
    scan = Scan(module);
    HIJACK_INFO* item = scan.Find(name);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(module.Remove(item, &claimed), 1);
    EXPECT_FALSE(FileThere(kUserStartup + "\\" + name));
    std::string bytes;
    ASSERT_EQ(Get().Files().ReadFile(kUserStore + "\\" + name, &bytes), 0);
    EXPECT_EQ(bytes, "the tool");
    EXPECT_EQ(Text(item->backupPath), kUserStore + "\\" + name);
    ASSERT_EQ(module.Enable(item, &claimed), 1);
    ASSERT_EQ(Get().Files().ReadFile(kUserStartup + "\\" + name, &bytes), 0);
    EXPECT_EQ(bytes, "the tool");
    EXPECT_FALSE(FileThere(kUserStore));
    EXPECT_EQ(Text(item->backupPath), kUserAppData);
    // `scan` belongs to the fixture and outlives this round's machine, so its records are released
    // while that machine is still open.
    scan.Clear();
  }
}

// Disabling never overwrites a stored file of the same name. The move is refused, and the active
// file and its tick stay as they were.
TEST_F(RunRepairTest, AFileAlreadyInTheStoreIsNotDisabled) {
  builder.File(kUserStartup + "\\tool.exe", "new").File(kUserStore + "\\tool.exe", "old");
  Open();
  HIJACK_INFO* item = Item("tool.exe", 1);
  EXPECT_EQ(module.Remove(item, &claimed), 0);
  EXPECT_EQ(item->ticked, 1u);
  EXPECT_TRUE(FileThere(kUserStartup + "\\tool.exe"));
}

TEST_F(RunRepairTest, EnablingOverAnExistingFileFailsAndKeepsTheStore) {
  builder.File(kUserStartup + "\\tool.exe", "back again").File(kUserStore + "\\tool.exe", "stored");
  Open();
  Settings().listDisabled = 1;
  HIJACK_INFO* item = Item("tool.exe", 0);
  EXPECT_EQ(module.Enable(item, &claimed), 0);
  EXPECT_EQ(item->ticked, 0u);
  EXPECT_TRUE(FileThere(kUserStore + "\\tool.exe"));
}

TEST_F(RunRepairTest, EnablingLeavesAStoreWithOtherFilesMarked) {
  // No file puts the Startup folder on this machine, so it is added by itself as the place for
  // a.exe to return to.
  builder.File(kUserStore + "\\a.exe", "a").File(kUserStore + "\\b.exe", "b").Folder(kUserStartup);
  Open();
  Settings().listDisabled = 1;
  ASSERT_EQ(module.Enable(Item("a.exe", 0), &claimed), 1);
  FileInfo info;
  ASSERT_EQ(Get().Files().GetInfo(kUserStore, &info), 0);
  // The mask drops other attribute bits, such as the one for a directory. Since b.exe remains, the
  // store folder must be left both read-only and hidden.
  EXPECT_EQ(info.attributes & (kFileAttributeReadonly | kFileAttributeHidden),
            kFileAttributeReadonly | kFileAttributeHidden);
  EXPECT_TRUE(FileThere(kUserStartup + "\\a.exe"));
}

TEST_F(RunRepairTest, DeleteRemovesADisabledFileAndTidiesTheStore) {
  builder.File(kUserStore + "\\x.exe", "x").File(kUserStartup + "\\y.exe", "y");
  Open();
  Settings().listDisabled = 1;
  ASSERT_EQ(module.Delete(Item("x.exe", 0), &claimed), 1);
  EXPECT_FALSE(FileThere(kUserStore + "\\x.exe"));
  EXPECT_FALSE(FileThere(kUserStore));
  // An active record's backup path is the application-data folder, so Delete must not treat that
  // path as a stored copy to remove.
  ASSERT_EQ(module.Delete(Item("y.exe", 1), &claimed), 1);
  EXPECT_FALSE(FileThere(kUserStartup + "\\y.exe"));
  EXPECT_TRUE(FileThere(kUserAppData));  // the active record's store folder is no file
}

// Disabling needs a copy in the store and a delete from the Run key. Here the delete is refused
// while the store already holds another command under that name. After the failure both places
// must hold their former bytes: 11 for the new command, 15 for the old one with its mark.
TEST_F(RunRepairTest, AFailedDisableKeepsTheEntryDisabledEarlierUnderTheSameName) {
  builder.String(kHkeyLocalMachine, kRunKey, "App", "C:\\new.exe")
      .String(kHkeyLocalMachine, kStoreKey, "App", "rem C:\\old.exe");
  OpenWithDeleteLocked(kHkeyLocalMachine, kRunKey);
  HIJACK_INFO* item = Item("App", 1);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(module.Remove(item, &claimed), 0);
  EXPECT_EQ(item->ticked, 1u);
  std::string bytes;
  ASSERT_TRUE(StoredValue(kHkeyLocalMachine, kRunKey, "App", &bytes));
  EXPECT_EQ(bytes, std::string("C:\\new.exe\0", 11));
  ASSERT_TRUE(StoredValue(kHkeyLocalMachine, kStoreKey, "App", &bytes));
  EXPECT_EQ(bytes, std::string("rem C:\\old.exe\0", 15));
}

// A Run key, or a store key of its own, that refuses writes: the disable
// grants access (the store inherits the Run key's grant) and writes again.
TEST_F(RunRepairTest, ADisableIntoAKeyThatRefusesWritesGrantsAccessAndRetries) {
  for (const std::string& denied : {kRunKey, kStoreKey}) {
    SCOPED_TRACE(denied);
    MachineBuilder fresh;
    fresh.String(kHkeyLocalMachine, kRunKey, "App", "C:\\app.exe")
        .String(kHkeyLocalMachine, kStoreKey, "Other", "rem C:\\other.exe")
        .DenyKeyAccess(kHkeyLocalMachine, denied);
    ScopedPlatform machine(fresh.Open());
    RepairLog().Begin();
    scan = Scan(module);
    HIJACK_INFO* item = scan.Find("App", 1);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(module.Remove(item, &claimed), 1);
    EXPECT_EQ(item->ticked, 0u);
    std::string bytes;
    EXPECT_FALSE(StoredValue(kHkeyLocalMachine, kRunKey, "App", &bytes));
    ASSERT_TRUE(StoredValue(kHkeyLocalMachine, kStoreKey, "App", &bytes));
    EXPECT_EQ(bytes, std::string("rem C:\\app.exe\0", 15));
    EXPECT_TRUE(StoredValue(kHkeyLocalMachine, kStoreKey, "Other", &bytes));
    EXPECT_EQ(RepairLog().RegistryLines().size(), 1u);  // the logged delete from the Run key
    scan.Clear();
  }
}

// The enable writes the Run key and removes the store copy with the same retry.
TEST_F(RunRepairTest, AnEnableIntoAKeyThatRefusesWritesGrantsAccessAndRetries) {
  for (const std::string& denied : {kRunKey, kStoreKey}) {
    SCOPED_TRACE(denied);
    MachineBuilder fresh;
    // One round blocks the write into the Run key, the other the removal from the store. In both
    // the store ends up empty, so the key itself has to go too.
    fresh.String(kHkeyLocalMachine, kStoreKey, "App", "rem C:\\app.exe").DenyKeyAccess(kHkeyLocalMachine, denied);
    ScopedPlatform machine(fresh.Open());
    Settings().listDisabled = 1;
    scan = Scan(module);
    HIJACK_INFO* item = scan.Find("App", 0);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(module.Enable(item, &claimed), 1);
    std::string bytes;
    ASSERT_TRUE(StoredValue(kHkeyLocalMachine, kRunKey, "App", &bytes));
    EXPECT_EQ(bytes, std::string("C:\\app.exe\0", 11));
    EXPECT_FALSE(KeyExists(kHkeyLocalMachine, kStoreKey));
    scan.Clear();
  }
}

// This is the reverse of the failed disable: the store copy can't be deleted, so the enable fails,
// and the active command of the same name must not be left replaced by the older one.
TEST_F(RunRepairTest, AFailedEnableKeepsTheActiveEntryOfTheSameName) {
  builder.String(kHkeyLocalMachine, kRunKey, "App", "C:\\new.exe")
      .String(kHkeyLocalMachine, kStoreKey, "App", "rem C:\\old.exe");
  OpenWithDeleteLocked(kHkeyLocalMachine, kStoreKey);
  Settings().listDisabled = 1;
  HIJACK_INFO* item = Item("App", 0);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(module.Enable(item, &claimed), 0);
  EXPECT_EQ(item->ticked, 0u);
  std::string bytes;
  ASSERT_TRUE(StoredValue(kHkeyLocalMachine, kRunKey, "App", &bytes));
  EXPECT_EQ(bytes, std::string("C:\\new.exe\0", 11));
  ASSERT_TRUE(StoredValue(kHkeyLocalMachine, kStoreKey, "App", &bytes));
  EXPECT_EQ(bytes, std::string("rem C:\\old.exe\0", 15));
}

TEST_F(RunRepairTest, EnablingAnActiveEntryLeavesItsValueAsStored) {
  // The record holds the value as the scan saw it: expanded and cut.
  const std::string stored = "%windir%\\" + std::string(300, 'e') + ".exe";
  builder.String(kHkeyCurrentUser, kRunKey, "long", stored, kRegExpandSz);
  Open();
  HIJACK_INFO* item = Item("long", 1);
  ASSERT_NE(item, nullptr);
  // This guards the test itself. The stored text has 9 + 300 + 4 = 313 characters and the record's
  // text differs from it, so an Enable that wrote the record back would be caught below. For an
  // entry that is already active, success means changing nothing.
  ASSERT_NE(std::string(Text(item->data)), stored);
  EXPECT_EQ(module.Enable(item, &claimed), 1);
  EXPECT_EQ(item->ticked, 1u);
  std::string bytes;
  uint32_t type = 0;
  ASSERT_TRUE(StoredValue(kHkeyCurrentUser, kRunKey, "long", &bytes, &type));
  EXPECT_EQ(bytes, stored + '\0');
  EXPECT_EQ(type, kRegExpandSz);
}

}  // namespace
}  // namespace talvor
