// Helper objects and toolbars the plug-in scan does not rate safe, listed by
// the browser-settings module as registrations it removes, and how they meet
// the plug-in module's own items in one engine scan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/hijack_record.h"
#include "engine/item_types.h"
#include "engine/vocabulary.h"
#include "scanners/browser/plugins/clsid_module.h"
#include "system/registry.h"
#include "tests/browser/plugins/clsid_test_support.h"
#include "tests/browser/settings/fix_test_support.h"

namespace talvor {
namespace {

using platform::kHkeyCurrentUser;
using platform::kHkeyLocalMachine;
using testing::FixScanResult;
using testing::RegisterClass;
using testing::ShippedFile;
using testing::Repair;
using testing::Stored;

const std::string kBhoKey = kHelperObjectsKey;
const std::string kToolbars = kToolbarKey;
const char kUnknownBho[] = "{AAAAAAAA-1111-2222-3333-444444444444}";
// No class is registered under this identifier. Plant gives its helper key only the INF and
// CODEBASE values, so a finding has to take its description and file from those leftovers.
const char kUnregisteredBho[] = "{BBBBBBBB-1111-2222-3333-444444444444}";
const char kSafeBho[] = "{2318C2B1-4965-11D4-9B18-009027A5CD4F}";  // rated 1 by the shipped Libclsid.dat
const char kUnknownToolbar[] = "{CCCCCCCC-1111-2222-3333-444444444444}";
const char kBhoServer[] = "C:\\Program Files\\Evil\\bho.dll";
const char kToolbarServer[] = "C:\\Program Files\\Evil\\bar.dll";
const char kRepairLine[] = "修复方式:如果您选择修复此项，我们将删除该URL及IP";

// Three helper objects (unknown, unregistered, rated safe) and an unknown toolbar of the user.
void Plant(machine::MachineBuilder& builder) {
  builder.EngineFile("Libclsid.dat", ShippedFile("Libclsid.dat"));
  RegisterClass(builder, kUnknownBho, "Evil Helper", kBhoServer);
  RegisterClass(builder, kSafeBho, "Google Toolbar Helper", "C:\\Program Files\\Google\\gtb.dll");
  RegisterClass(builder, kUnknownToolbar, "Evil Bar", kToolbarServer);
  // The two kinds of registration differ in shape: a helper object is a subkey named after its
  // class, a toolbar is a value named after it. The two server files exist so that the tests can
  // show that a repair does not delete them.
  builder.Key(kHkeyLocalMachine, kBhoKey + "\\" + kUnknownBho)
      .String(kHkeyLocalMachine, kBhoKey + "\\" + kUnregisteredBho, "INF", "C:\\WINDOWS\\inf\\evil.inf")
      .String(kHkeyLocalMachine, kBhoKey + "\\" + kUnregisteredBho, "CODEBASE", "http://evil.example/bho.cab")
      .Key(kHkeyLocalMachine, kBhoKey + "\\" + kSafeBho)
      .String(kHkeyCurrentUser, kToolbars, kUnknownToolbar, "")
      .File(kBhoServer, "MZ helper")
      .File(kToolbarServer, "MZ toolbar");
}

// Keeps the list order and drops null entries. The result holds the same pointers as the list, not
// copies, so the tests collect it again after every Load.
std::vector<HIJACK_INFO*> OfGroup(const std::vector<HIJACK_INFO*>& items, uint32_t group) {
  std::vector<HIJACK_INFO*> found;
  for (HIJACK_INFO* item : items)
    if (item && item->group == group) found.push_back(item);
  return found;
}

class UnsafePluginsTest : public ::testing::Test {
 protected:
  // The engine is reached through a global accessor and outlives the test, so its list is emptied
  // here. The destructor body runs before the members are destroyed, so the settings guard is
  // still in place at that point.
  ~UnsafePluginsTest() override { Engine().ClearList(); }
  testing::FixSettingsGuard m_settings;
};

// A scan of the settings module alone must list two of the three helper objects and the user's
// toolbar. The test then checks the fields the repair depends on and that each repair removes just
// the registration.
TEST_F(UnsafePluginsTest, PluginsNotRatedSafeBecomeRegistrationsToRemove) {
  machine::MachineBuilder builder;
  Plant(builder);
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult scan;
  testing::SelectiveScan(module, 0x8, &scan);

  const auto helpers = scan.OfType(45);
  ASSERT_EQ(helpers.size(), 2u);  // not the one rated safe
  HIJACK_INFO* known = helpers[0];
  EXPECT_EQ(known->group, kGroupHelperObject);
  EXPECT_EQ(known->level, 4);
  EXPECT_EQ(known->ticked, 1u);
  // The empty class identifier marks an item of the settings module. The engine test below uses it
  // to tell these items from the plug-in module's own.
  EXPECT_TRUE(IsEmpty(known->clsid));
  EXPECT_EQ(known->rootKey, kHkeyLocalMachine);
  // For a helper object keyPath is the full key to delete. For a toolbar, further down, it is just
  // the class identifier, because there the repair removes one value from the shared toolbar key.
  EXPECT_EQ(std::string(Text(known->keyPath)), kBhoKey + "\\" + kUnknownBho);
  EXPECT_EQ(std::string(Text(known->description)), "Evil Helper");
  EXPECT_EQ(std::string(Text(known->filePath)), kBhoServer);
  EXPECT_EQ(std::string(Text(known->details[0])), std::string("名称:") + ItemTypeName(45));
  EXPECT_EQ(std::string(Text(known->details[2])), "描述:Evil Helper");
  EXPECT_EQ(std::string(Text(known->details[3])), "注册表路径:HKLM\\" + kBhoKey + "\\" + kUnknownBho);
  EXPECT_EQ(std::string(Text(known->details[15])), kRepairLine);
  // An unregistered class is described by its identifier and its setup file.
  HIJACK_INFO* unregistered = helpers[1];
  EXPECT_EQ(std::string(Text(unregistered->description)), kUnregisteredBho);
  EXPECT_EQ(std::string(Text(unregistered->filePath)), "C:\\WINDOWS\\inf\\evil.inf");

  const auto toolbars = scan.OfType(47);
  ASSERT_EQ(toolbars.size(), 1u);
  HIJACK_INFO* toolbar = toolbars[0];
  EXPECT_EQ(toolbar->group, kGroupToolbar);
  EXPECT_EQ(toolbar->rootKey, kHkeyCurrentUser);
  EXPECT_EQ(std::string(Text(toolbar->keyPath)), kUnknownToolbar);
  EXPECT_EQ(std::string(Text(toolbar->description)), "Evil Bar");
  EXPECT_EQ(std::string(Text(toolbar->details[4])), std::string("注册表名称:") + kUnknownToolbar);

  // The repair removes the registration and leaves the server file.
  EXPECT_EQ(Repair(module, known), 1);
  EXPECT_FALSE(KeyExists(kHkeyLocalMachine, kBhoKey + "\\" + kUnknownBho));
  EXPECT_TRUE(testing::FileOnMachine(kBhoServer));
  EXPECT_EQ(Repair(module, toolbar), 1);
  // The toolbar is a value, so its removal is checked with Stored; a check on the key would say
  // nothing about this single value.
  std::string bytes;
  EXPECT_FALSE(Stored(kHkeyCurrentUser, kToolbars, kUnknownToolbar, &bytes));
  EXPECT_TRUE(testing::FileOnMachine(kToolbarServer));
}

// Only the level the plug-in module calls safe (1) keeps a plug-in off this
// list; default (0), level 2 and dangerous ones are registrations to remove.
TEST_F(UnsafePluginsTest, EveryLevelButSafeGivesARegistration) {
  // Every class is registered both as a helper object and as a toolbar, so each library level is
  // tested against both lists in one scan.
  struct Case {
    const char* classId;
    const char* libraryLevel;
    bool listed;
  } cases[] = {
      {"{D0000000-0000-4000-8000-000000000000}", "0", true},
      {"{D1000000-0000-4000-8000-000000000001}", "1", false},
      {"{D2000000-0000-4000-8000-000000000002}", "2", true},
      {"{D6000000-0000-4000-8000-000000000006}", "6", true},
  };
  std::string library;
  machine::MachineBuilder builder;
  for (const Case& c : cases) {
    // One library line per class, with the level in the second field: level 2 gives
    // {D2000000-0000-4000-8000-000000000002},{2},{},{rated},{}. The lines are gathered over the
    // whole loop because the library is planted as one file.
    library += std::string(c.classId) + ",{" + c.libraryLevel + "},{},{rated},{}\r\n";
    builder.Key(kHkeyLocalMachine, kBhoKey + "\\" + c.classId)
        .String(kHkeyLocalMachine, kToolbars, c.classId, "");
    RegisterClass(builder, c.classId, "Plug-in", kBhoServer);
  }
  builder.EngineFile("Libclsid.dat", testing::LibclsidImage(library));
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult scan;
  testing::SelectiveScan(module, 0x8, &scan);
  const auto helpers = scan.OfType(45);
  const auto toolbars = scan.OfType(47);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.libraryLevel);
    // Counting matches, not just looking for one, also catches a class listed twice. Helpers are
    // matched by their full key and toolbars by the bare identifier, and whatever is listed has
    // level 4, whether the library said 0, 2 or 6.
    size_t helperCount = 0, toolbarCount = 0;
    for (HIJACK_INFO* item : helpers)
      if (std::string(Text(item->keyPath)) == kBhoKey + "\\" + c.classId) {
        ++helperCount;
        EXPECT_EQ(item->level, 4);
      }
    for (HIJACK_INFO* item : toolbars)
      if (std::string(Text(item->keyPath)) == c.classId) {
        ++toolbarCount;
        EXPECT_EQ(item->level, 4);
      }
    EXPECT_EQ(helperCount, c.listed ? 1u : 0u);
    EXPECT_EQ(toolbarCount, c.listed ? 1u : 0u);
  }
}

// Counts the items that came from the plug-in module. It reads every pointer without a null check,
// so it must be given a list that OfGroup has already filtered.
size_t WithClassId(const std::vector<HIJACK_INFO*>& items) {
  size_t count = 0;
  for (HIJACK_INFO* item : items)
    if (!IsEmpty(item->clsid)) ++count;
  return count;
}

TEST_F(UnsafePluginsTest, OneEngineScanListsTheUnsafePluginsInBothStages) {
  machine::MachineBuilder builder;
  Plant(builder);
  machine::ScopedPlatform scoped(builder.Open());
  // Both stages: the plug-in module's three helper objects and its toolbar
  // (with their class), then the registrations of the unsafe ones (without).
  Engine().Load(nullptr, 4 | 16);
  // The plug-in stage gives all three helper objects and the settings stage repeats the two not
  // rated safe, which makes 5, of which 3 have a class. The one toolbar is likewise listed by both
  // stages, giving 2 items, 1 with a class.
  const auto helpers = OfGroup(Engine().m_hijacks, kGroupHelperObject);
  ASSERT_EQ(helpers.size(), 5u);
  EXPECT_EQ(WithClassId(helpers), 3u);
  const auto toolbars = OfGroup(Engine().m_hijacks, kGroupToolbar);
  ASSERT_EQ(toolbars.size(), 2u);
  EXPECT_EQ(WithClassId(toolbars), 1u);

  // The settings stage alone lists the unsafe ones, which the plug-in
  // module's repair declines and the settings module's repair takes.
  Engine().Load(nullptr, 16);
  const auto alone = OfGroup(Engine().m_hijacks, kGroupHelperObject);
  ASSERT_EQ(alone.size(), 2u);
  HIJACK_INFO* item = alone[0];
  EXPECT_TRUE(IsEmpty(item->clsid));
  uint32_t claimed = 0;
  // A declined item returns 0 and leaves claimed untouched. This lets the engine's Remove below
  // pass the same item on to the settings module, which accepts it.
  EXPECT_EQ(Engine().m_clsid.Remove(item, &claimed), 0);
  EXPECT_EQ(claimed, 0u);
  char line[1024];
  // The plug-in module declines to repair this item but still writes its report line, with nothing
  // between the two dashes before the file.
  ASSERT_EQ(Engine().m_clsid.WriteReportLine(item, line, sizeof line), 1);
  EXPECT_EQ(std::string(line), std::string("O2 - ") + GetLevelName(4) + " - BHO: (" + ItemTypeName(45) +
                                   ") - [Evil Helper] -  - " + kBhoServer + "\r\n");
  EXPECT_EQ(Engine().Remove(item), 1);
  EXPECT_FALSE(KeyExists(kHkeyLocalMachine, kBhoKey + "\\" + kUnknownBho));
  EXPECT_TRUE(testing::FileOnMachine(kBhoServer));
  // A successful repair also takes the item off the engine's list: of the two helper objects only
  // the unregistered one is left.
  EXPECT_EQ(OfGroup(Engine().m_hijacks, kGroupHelperObject).size(), 1u);
}

}  // namespace
}  // namespace talvor
