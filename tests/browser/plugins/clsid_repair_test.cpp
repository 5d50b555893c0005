// Removal of helper objects, toolbars and search hooks: what the registry and
// the drive hold afterwards, what the repair log says, and when a removal
// fails.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "clsid_test_support.h"
#include "system/registry.h"
#include "system/repair_log.h"
#include "talvor/talvor.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using machine::ScopedPlatform;
using namespace platform;
using namespace testing;

const std::string kEvil = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
const std::string kEvilFile = "C:\\WINDOWS\\system32\\bhoevil.dll";
// A helper object is a subkey of its own, while toolbars and search hooks are values named by the
// class inside a shared key. Removal therefore deletes a key in the first case and a value in the
// others.
const std::string kEvilKey = kBhoKey + "\\" + kEvil;

class ClsidRepairTest : public ::testing::Test {
 protected:
  // Call this after the builder is filled, since the machine is made from it here. Begin starts
  // the repair log afresh, so a test counts only its own lines.
  void Open() {
    platform = std::make_unique<ScopedPlatform>(builder.Open());
    RepairLog().Begin();
  }
  // Wraps the built machine in a platform that refuses deletions at the given key, which lets a
  // test see a removal fail while the scan still works.
  void OpenWithDeleteLocked(RootKey root, const std::string& keyPath) {
    platform = std::make_unique<ScopedPlatform>(std::make_unique<DeleteLockedPlatform>(builder.Open(), root, keyPath));
    RepairLog().Begin();
  }
  // Scans anew on every call. Assigning `scan` destroys the former scan, so a test that needs two
  // items takes the second from scan->Items() instead of calling this again.
  HIJACK_INFO* Item(const std::string& classId, RootKey root = 0) {
    scan = std::make_unique<PluginScan>(module);
    HIJACK_INFO* item = scan->Find(classId, root);
    EXPECT_NE(item, nullptr) << classId;
    return item;
  }
  SettingsGuard settings;
  MachineBuilder builder;
  std::unique_ptr<ScopedPlatform> platform;
  CClsidModule module;
  std::unique_ptr<PluginScan> scan;
  // Set by Remove when the item is one the module handles. It is separate from the result: a
  // failed removal returns 0 with claimed at 1, a foreign item returns 0 with claimed at 0.
  uint32_t claimed = 0;
};

TEST_F(ClsidRepairTest, EachKindLosesItsRegistrationAndItsFile) {
  struct Kind {
    const char* what;
    RootKey root;
    std::string key;  // where the registration lives
    bool asValue;
  };
  const Kind kinds[] = {
      {"helper object", kHkeyLocalMachine, kEvilKey, false},
      {"toolbar", kHkeyCurrentUser, kToolbars, true},
      {"search hook", kHkeyLocalMachine, kHooks, true},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.what);
    // Each kind gets a machine of its own, so the file and the registration deleted for one kind
    // are there again for the next.
    MachineBuilder machine;
    // The second toolbar value is a neighbour that has to survive, above all in the toolbar case,
    // where it sits in the same key as the value being deleted.
    machine.File(kEvilFile, "MZ evil").String(kHkeyCurrentUser, kToolbars, "{99999999-0000-0000-0000-000000000009}", "");
    RegisterClass(machine, kEvil, "Evil", kEvilFile);
    // For the helper object, a value is written inside its key, so the key is not empty when it is
    // deleted.
    if (kind.asValue)
      machine.String(kind.root, kind.key, kEvil, "");
    else
      machine.String(kind.root, kind.key, "NoExplorer", "1");
    ScopedPlatform p(machine.Open());
    RepairLog().Begin();
    PluginScan found(module);
    HIJACK_INFO* item = found.Find(kEvil);
    ASSERT_NE(item, nullptr);
    // The member is shared by all rounds of the loop and would otherwise still hold 1 from the
    // round before.
    claimed = 0;
    EXPECT_EQ(module.Remove(item, &claimed), 1);
    EXPECT_EQ(claimed, 1u);
    std::string bytes;
    if (kind.asValue) {
      EXPECT_FALSE(StoredValue(kind.root, kind.key, kEvil, &bytes));
      ASSERT_EQ(RepairLog().RegistryLines().size(), 1u);
      // The log line gives root, key, value name and the deleted data in brackets; the data was
      // the empty string, hence the final [].
      EXPECT_EQ(RepairLog().RegistryLines()[0],
                std::string("Reg:DelValue: ") + RootLogName(kind.root) + "\\" + kind.key + " [" + kEvil + "][]");
    } else {
      EXPECT_FALSE(KeyExists(kind.root, kind.key));
      // Only the item's own subkey goes; the parent that lists all helper objects stays.
      EXPECT_TRUE(KeyExists(kind.root, kBhoKey));
      ASSERT_EQ(RepairLog().RegistryLines().size(), 1u);
      EXPECT_EQ(RepairLog().RegistryLines()[0], "Reg:DelKey: HKEY_LOCAL_MACHINE\\" + kEvilKey);
    }
    EXPECT_FALSE(FileThere(kEvilFile));
    EXPECT_EQ(RepairLog().FileLines(), std::vector<std::string>{"File: " + kEvilFile});
    // What else the keys hold stays.
    EXPECT_TRUE(StoredValue(kHkeyCurrentUser, kToolbars, "{99999999-0000-0000-0000-000000000009}", &bytes));
    // The class registration itself is kept: removal takes the place that loads the class and the
    // server file, not the CLSID key.
    EXPECT_TRUE(KeyExists(kHkeyClassesRoot, "CLSID\\" + kEvil));
  }
}

TEST_F(ClsidRepairTest, OnlyItemsOfTheThreeGroupsWithAClassAndAPlaceAreClaimed) {
  Open();
  HIJACK_INFO* item = CreateRecord();
  // The record is complete apart from its group, so group 2 is what makes the first call return 0.
  item->group = 2;
  item->rootKey = kHkeyLocalMachine;
  SetText(item->keyPath, kEvilKey);
  SetText(item->clsid, kEvil);
  EXPECT_EQ(module.Remove(item, &claimed), 0);
  EXPECT_EQ(module.Remove(nullptr, &claimed), 0);
  item->group = 58;
  // Each function blanks one field. The loop refills all three beforehand, so exactly one is
  // missing per round: root, key path or class.
  for (auto clear : std::vector<std::function<void()>>{[&] { item->rootKey = 0; },
                                                       [&] { SetText(item->keyPath, ""); },
                                                       [&] { SetText(item->clsid, ""); }}) {
    item->rootKey = kHkeyLocalMachine;
    SetText(item->keyPath, kEvilKey);
    SetText(item->clsid, kEvil);
    clear();
    EXPECT_EQ(module.Remove(item, &claimed), 0);
  }
  // Checked once after all five refusals, since none of them may set it.
  EXPECT_EQ(claimed, 0u);
  DestroyRecord(item);
}

// The suite's own toolbar loses its registration but keeps its file.
TEST_F(ClsidRepairTest, TheSuitesOwnToolbarKeepsItsFile) {
  const std::string file = "C:\\Program Files\\Ardent\\toolbar.dll";
  builder.File(file, "MZ").String(kHkeyCurrentUser, kToolbars, kSuiteKeptFileClassId, "");
  RegisterClass(builder, kSuiteKeptFileClassId, "Ardent Toolbar", file);
  Open();
  ASSERT_EQ(module.Remove(Item(kSuiteKeptFileClassId), &claimed), 1);
  std::string bytes;
  EXPECT_FALSE(StoredValue(kHkeyCurrentUser, kToolbars, kSuiteKeptFileClassId, &bytes));
  EXPECT_TRUE(FileThere(file));
  EXPECT_TRUE(RepairLog().FileLines().empty());
}

TEST_F(ClsidRepairTest, AnItemWithoutAServerLosesOnlyItsRegistration) {
  // No class is registered, so the item has no server path and the removal has no file to delete
  // or log.
  builder.Key(kHkeyLocalMachine, kEvilKey);
  Open();
  EXPECT_EQ(module.Remove(Item(kEvil), &claimed), 1);
  EXPECT_FALSE(KeyExists(kHkeyLocalMachine, kEvilKey));
  EXPECT_TRUE(RepairLog().FileLines().empty());
}

// A protected system file named as a server is never deleted; the
// registration goes all the same.
TEST_F(ClsidRepairTest, AProtectedServerFileStays) {
  const std::string shdocvw = "C:\\WINDOWS\\system32\\shdocvw.dll";
  // The hook's class points at a Windows system file. Remove still returns 1, so keeping a
  // protected file does not count as a failure.
  builder.File(shdocvw, "MZ").String(kHkeyLocalMachine, kHooks, kEvil, "");
  RegisterClass(builder, kEvil, "x", shdocvw);
  Open();
  EXPECT_EQ(module.Remove(Item(kEvil), &claimed), 1);
  EXPECT_TRUE(FileThere(shdocvw));
}

// A registration that cannot be deleted is a failed removal, not a success:
// the host keeps the item.
TEST_F(ClsidRepairTest, ARegistrationThatResistsMakesTheRemovalFail) {
  builder.File(kEvilFile, "MZ").String(kHkeyCurrentUser, kToolbars, kEvil, "");
  RegisterClass(builder, kEvil, "Evil", kEvilFile);
  OpenWithDeleteLocked(kHkeyCurrentUser, kToolbars);
  HIJACK_INFO* item = Item(kEvil);
  // The item is recognised, so claimed becomes 1, but the value is still in the registry and the
  // result is 0. Nothing was deleted there, so no registry line is logged either.
  EXPECT_EQ(module.Remove(item, &claimed), 0);
  EXPECT_EQ(claimed, 1u);
  std::string bytes;
  EXPECT_TRUE(StoredValue(kHkeyCurrentUser, kToolbars, kEvil, &bytes));
  EXPECT_TRUE(RepairLog().RegistryLines().empty());
}

// A registration somebody else removed since the scan counts as removed.
TEST_F(ClsidRepairTest, ARegistrationAlreadyGoneCountsAsRemoved) {
  builder.String(kHkeyLocalMachine, kHooks, kEvil, "").Key(kHkeyLocalMachine, kEvilKey);
  Open();
  HIJACK_INFO* hook = Item(kEvil, kHkeyLocalMachine);
  ASSERT_NE(hook, nullptr);
  HIJACK_INFO* bho = nullptr;
  for (HIJACK_INFO* item : scan->Items())
    if (item->group == 58) bho = item;
  ASSERT_NE(bho, nullptr);
  // Deletes behind the back of the scan: the records still name places that no longer exist when
  // Remove gets them.
  ASSERT_EQ(DeleteValue(kHkeyLocalMachine, kHooks, kEvil), 1);
  ASSERT_EQ(DeleteKey(kHkeyLocalMachine, kEvilKey), 1);
  EXPECT_EQ(module.Remove(hook, &claimed), 1);
  EXPECT_EQ(module.Remove(bho, &claimed), 1);
}

// A toolbar value name longer than the 260-byte name buffer neither hides
// the toolbars behind it nor escapes its removal.
TEST_F(ClsidRepairTest, AToolbarWithAVeryLongNameIsListedAndRemoved) {
  // With its braces the name has 302 characters, more than the 260-byte buffer. Removal needs the
  // full name, since a shortened one would match no value.
  const std::string longName = "{" + std::string(300, 'A') + "}";
  builder.String(kHkeyCurrentUser, kToolbars, longName, "").String(kHkeyCurrentUser, kToolbars, kEvil, "");
  Open();
  HIJACK_INFO* item = Item(longName);
  ASSERT_NE(item, nullptr);
  EXPECT_NE(scan->Find(kEvil), nullptr);
  EXPECT_EQ(module.Remove(item, &claimed), 1);
  std::string bytes;
  EXPECT_FALSE(StoredValue(kHkeyCurrentUser, kToolbars, longName, &bytes));
  // The neighbouring toolbar has to survive, which shows that only the value with the long name
  // was deleted.
  EXPECT_TRUE(StoredValue(kHkeyCurrentUser, kToolbars, kEvil, &bytes));
}

// Through the engine: the repair dispatch reaches the module, the slot is
// emptied and Kovo.log holds the file line before the registry line.
TEST_F(ClsidRepairTest, EngRemoveWritesTheRepairLog) {
  builder.File(kEvilFile, "MZ").Key(kHkeyLocalMachine, kEvilKey);
  RegisterClass(builder, kEvil, "Evil", kEvilFile);
  Open();
  ASSERT_EQ(EngLoad(nullptr, TALVOR_MODULE_PLUGINS), 0);
  // The class is registered in one place only, so the first item EngGetNext returns is the one to
  // remove.
  ASSERT_EQ(EngCount(), 1);
  uint32_t position = 0;
  HIJACK_INFO* item = nullptr;
  ASSERT_EQ(EngGetNext(&position, &item), 1);
  EXPECT_EQ(EngRemove(item), 1);
  EXPECT_EQ(EngCount(), 0);
  // Read from the home folder in binary mode, so that the CR LF line ends are compared as written.
  std::ifstream in(builder.HomeDir() + "/Kovo.log", std::ios::binary);
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_EQ(log.str(), "File: " + kEvilFile + "\r\nReg:DelKey: HKEY_LOCAL_MACHINE\\" + kEvilKey + "\r\n");
}

}  // namespace
}  // namespace talvor
