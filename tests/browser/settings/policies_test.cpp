// Restriction policies (O5, O6, O7): clean and set policies with the item
// each gives, its record and report line, and what the repair leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/hijack_record.h"
#include "engine/item_types.h"
#include "engine/vocabulary.h"
#include "system/registry.h"
#include "tests/browser/settings/fix_test_support.h"

namespace talvor {
namespace {

using platform::kHkeyCurrentUser;
using platform::kHkeyLocalMachine;
using platform::RootKey;
using testing::FixScanResult;
using testing::Repair;
using testing::RepairLogText;
using testing::Stored;

// Stores policies in the registry of a built machine, scans them with the browser-settings module,
// checks the listed items, then repairs them and looks at what the registry still holds. The first
// test walks the rows of Cases(), giving each its own machine and module; a row with type -1 ends
// after the check that nothing is listed. The later tests cover what a row cannot express: report
// lines, values that give two items, Windows versions and mask bits. Repairs go to the same module
// that did the scan.
const char kPolExp[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
const char kPol[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies";
const char kWinOldApp[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\WinOldApp";
const char kAdvanced[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
const char kSystem[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
const char kIePolicies[] = "Software\\Policies\\Microsoft\\Internet Explorer";
const char kRegClass[] = "Software\\CLASSES\\.reg";

// For kKey the policy is the presence of the key itself, even when it is empty; for the other two
// it is a value inside the key.
enum class Kind { kDword, kText, kKey };
// What the repair leaves.
enum class After { kNothing, kDeleted, kDword, kText };

// One row: what to store, the item expected from the scan, and what the repair leaves. dword
// serves kDword rows and the inner value of kKey rows, text serves kText rows. With type -1 the
// fields from level on are not read.
struct PolicyCase {
  const char* label;
  Kind kind;
  RootKey root;
  std::string key;
  const char* value;  // value name ("" the default value); for keys a value stored inside
  uint32_t dword;
  const char* text;
  int type;       // the item type expected, -1 for none
  int level;
  // The form depends on the policy: NoRun shows "1", while NoFolderOptions shows
  // ",NoFolderOptions=1", which the report line appends directly to the key path. Key rows expect
  // it empty.
  const char* shown;  // the record's value field
  After after;
  uint32_t afterDword;
  const char* afterText;
};

// Built on the first call and kept for the whole run, so the returned reference stays valid. The
// type can differ by root, as with NoFileMenu: 176 for HKLM, 166 for HKCU. NoDrives is shown in
// decimal, so 0x3FFFFFF, which is 26 set bits, gives 67108863. Start_ShowControlPanel works the
// other way round: 0 is the finding and the repair writes 1. NoSetFolders and NoNetHood appear
// with 0 only, because a set value gives two items and the row test expects exactly one.
const std::vector<PolicyCase>& Cases() {
  static const std::vector<PolicyCase> kCases = {
      {"NoRun 0 is clean", Kind::kDword, kHkeyCurrentUser, kPolExp, "NoRun", 0, nullptr, -1, 0, "", After::kNothing, 0, nullptr},
      {"NoRun set", Kind::kDword, kHkeyCurrentUser, kPolExp, "NoRun", 1, nullptr, 68, 4, "1", After::kDeleted, 0, nullptr},
      {"NoClose", Kind::kDword, kHkeyCurrentUser, kPolExp, "NoClose", 1, nullptr, 69, 4, "1", After::kDeleted, 0, nullptr},
      {"NoLogOff", Kind::kDword, kHkeyCurrentUser, kPolExp, "NoLogOff", 2, nullptr, 70, 4, "2", After::kDeleted, 0, nullptr},
      {"NoDrives", Kind::kDword, kHkeyCurrentUser, kPolExp, "NoDrives", 0x3FFFFFF, nullptr, 71, 4, "67108863", After::kDeleted, 0, nullptr},
      {"NoDesktop", Kind::kDword, kHkeyCurrentUser, kPolExp, "NoDesktop", 1, nullptr, 72, 4, "1", After::kDeleted, 0, nullptr},
      {"NoNetsetup whatever it holds", Kind::kText, kHkeyLocalMachine, kPol, "NoNetsetup", 0, "", 74, 4, "", After::kDeleted, 0, nullptr},
      {"NoDiscpl", Kind::kText, kHkeyLocalMachine, kPol, "NoDiscpl", 0, "1", 75, 4, "1", After::kDeleted, 0, nullptr},
      {"NoSeccpl", Kind::kText, kHkeyLocalMachine, kPol, "NoSeccpl", 0, "yes", 76, 4, "yes", After::kDeleted, 0, nullptr},
      {"control panel hidden on XP", Kind::kDword, kHkeyLocalMachine, kAdvanced, "Start_ShowControlPanel", 0, nullptr, 77, 3, "0", After::kDword, 1, nullptr},
      {"control panel shown", Kind::kDword, kHkeyLocalMachine, kAdvanced, "Start_ShowControlPanel", 1, nullptr, -1, 0, "", After::kNothing, 0, nullptr},
      {"NoSetFolders 0 is clean", Kind::kDword, kHkeyCurrentUser, kPolExp, "NoSetFolders", 0, nullptr, -1, 0, "", After::kNothing, 0, nullptr},
      {"NoNetHood 0 is clean", Kind::kDword, kHkeyCurrentUser, kPolExp, "NoNetHood", 0, nullptr, -1, 0, "", After::kNothing, 0, nullptr},
      {"NoRealMode", Kind::kDword, kHkeyCurrentUser, kWinOldApp, "NoRealMode", 1, nullptr, 161, 4, "1", After::kDeleted, 0, nullptr},
      {"DOS programs disabled", Kind::kDword, kHkeyCurrentUser, kWinOldApp, "Disabled", 1, nullptr, 162, 4, "1", After::kDeleted, 0, nullptr},
      {"NoSetTaskBar HKLM", Kind::kDword, kHkeyLocalMachine, kPolExp, "NoSetTaskBar", 1, nullptr, 177, 4, "1", After::kDeleted, 0, nullptr},
      {"NoSetTaskBar HKCU", Kind::kDword, kHkeyCurrentUser, kPolExp, "NoSetTaskBar", 1, nullptr, 163, 4, "1", After::kDeleted, 0, nullptr},
      {"NoFileMenu HKLM", Kind::kDword, kHkeyLocalMachine, kPolExp, "NoFileMenu", 1, nullptr, 176, 4, "1", After::kDeleted, 0, nullptr},
      {"NoFileMenu HKCU", Kind::kDword, kHkeyCurrentUser, kPolExp, "NoFileMenu", 1, nullptr, 166, 4, "1", After::kDeleted, 0, nullptr},
      {"IE control panel HKLM", Kind::kKey, kHkeyLocalMachine, std::string(kIePolicies) + "\\Control Panel", "HomePage", 1, nullptr, 80, 4, "", After::kDeleted, 0, nullptr},
      {"IE control panel HKCU", Kind::kKey, kHkeyCurrentUser, std::string(kIePolicies) + "\\Control Panel", "", 0, nullptr, 81, 4, "", After::kDeleted, 0, nullptr},
      {"empty restrictions HKLM", Kind::kKey, kHkeyLocalMachine, std::string(kIePolicies) + "\\Restrictions", "", 0, nullptr, 82, 4, "", After::kDeleted, 0, nullptr},
      {"restrictions HKCU", Kind::kKey, kHkeyCurrentUser, std::string(kIePolicies) + "\\Restrictions", "NoBrowserOptions", 1, nullptr, 83, 4, "", After::kDeleted, 0, nullptr},
      {"toolbar restrictions HKLM", Kind::kKey, kHkeyLocalMachine, std::string(kIePolicies) + "\\Toolbars\\Restrictions", "", 0, nullptr, 84, 4, "", After::kDeleted, 0, nullptr},
      {"toolbar restrictions HKCU", Kind::kKey, kHkeyCurrentUser, std::string(kIePolicies) + "\\Toolbars\\Restrictions", "", 0, nullptr, 85, 4, "", After::kDeleted, 0, nullptr},
      {"NoFolderOptions", Kind::kDword, kHkeyCurrentUser, kPolExp, "NoFolderOptions", 1, nullptr, 86, 4, ",NoFolderOptions=1", After::kDeleted, 0, nullptr},
      {"NoViewContextMenu 0 is clean", Kind::kDword, kHkeyCurrentUser, kPolExp, "NoViewContextMenu", 0, nullptr, -1, 0, "", After::kNothing, 0, nullptr},
      {"NoViewContextMenu", Kind::kDword, kHkeyCurrentUser, kPolExp, "NoViewContextMenu", 1, nullptr, 164, 4, ",NoViewContextMenu=1", After::kDeleted, 0, nullptr},
      {"registry tools HKLM", Kind::kDword, kHkeyLocalMachine, kSystem, "DisableRegistryTools", 1, nullptr, 87, 4, ",DisableRegistryTools=1", After::kDeleted, 0, nullptr},
      {"registry tools HKCU", Kind::kDword, kHkeyCurrentUser, kSystem, "DisableRegistryTools", 2, nullptr, 88, 4, ",DisableRegistryTools=2", After::kDeleted, 0, nullptr},
      {"registry tools 0 is clean", Kind::kDword, kHkeyCurrentUser, kSystem, "DisableRegistryTools", 0, nullptr, -1, 0, "", After::kNothing, 0, nullptr},
      {".reg class stock", Kind::kText, kHkeyLocalMachine, kRegClass, "", 0, "regfile", -1, 0, "", After::kNothing, 0, nullptr},
      {".reg class in other case", Kind::kText, kHkeyLocalMachine, kRegClass, "", 0, "RegFile", -1, 0, "", After::kNothing, 0, nullptr},
      {".reg class taken over", Kind::kText, kHkeyLocalMachine, kRegClass, "", 0, "txtfile", 89, 4, ",(Default)=txtfile", After::kText, 0, "regfile"},
  };
  return kCases;
}

// The policy groups: O5 and O6 under mask bit 0x100, O7 under 0x200.
std::vector<HIJACK_INFO*> PolicyItems(const FixScanResult& scan) {
  std::vector<HIJACK_INFO*> found;
  // Group 11 is O5, 12 is O6 and 13 is O7. The scan's order is kept, which the report line test
  // relies on.
  for (HIJACK_INFO* item : scan.items)
    if (item->group >= 11 && item->group <= 13) found.push_back(item);
  return found;
}

class PoliciesTest : public ::testing::Test {
 protected:
  testing::FixSettingsGuard m_settings;
};

// Each row runs through set-up, scan, record check, repair and a second scan. A failed ASSERT
// returns from the whole test, so the rows after it are then not run, whereas a failed EXPECT lets
// them go on.
TEST_F(PoliciesTest, PoliciesGiveTheirItemAndTheRepairClearsThem) {
  for (const PolicyCase& c : Cases()) {
    SCOPED_TRACE(c.label);
    machine::MachineBuilder builder;
    switch (c.kind) {
      case Kind::kDword: builder.Dword(c.root, c.key, c.value, c.dword); break;
      case Kind::kText: builder.String(c.root, c.key, c.value, c.text); break;
      case Kind::kKey:
        builder.Key(c.root, c.key);
        // The value goes into a subkey and not into the key itself, so the repair has to remove a
        // key that still has something below it.
        if (*c.value) builder.Dword(c.root, c.key + "\\Inner", c.value, c.dword);
        break;
    }
    machine::ScopedPlatform scoped(builder.Open());
    CFixModule module;
    FixScanResult scan;
    testing::SelectiveScan(module, 0x300, &scan);
    const std::vector<HIJACK_INFO*> found = PolicyItems(scan);
    if (c.type < 0) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    HIJACK_INFO* item = found[0];
    EXPECT_EQ(std::string(Text(item->groupCode)), ItemTypeCode(c.type));
    EXPECT_EQ(std::string(Text(item->name)), ItemTypeName(c.type));
    EXPECT_EQ(std::string(Text(item->description)), ItemTypeName(c.type));
    EXPECT_EQ(item->level, c.level);
    // Level 4 starts ticked and level 3 does not, so the row with the hidden control panel is the
    // one that expects 0.
    EXPECT_EQ(item->ticked, c.level > 3 ? 1u : 0u);
    EXPECT_EQ(std::string(Text(item->value)), c.shown);
    EXPECT_EQ(std::string(Text(item->data)), std::string(RootShortName(c.root)) + "\\" + c.key);
    EXPECT_EQ(std::string(Text(item->details[0])), std::string("名称:") + ItemTypeName(c.type));
    EXPECT_EQ(std::string(Text(item->details[3])),
              std::string("注册表路径:") + RootShortName(c.root) + "\\" + c.key);
    // A key policy has no value name to report. The default value has an empty name and is
    // reported as (Default), as in the row where the .reg class is taken over.
    if (c.kind == Kind::kKey) {
      EXPECT_TRUE(IsEmpty(item->details[4]));
    } else {
      EXPECT_EQ(std::string(Text(item->details[4])), std::string("注册表名称:") + (*c.value ? c.value : "(Default)"));
    }
    EXPECT_EQ(std::string(Text(item->details[14])), AdviceForLevel(c.level));
    EXPECT_EQ(std::string(Text(item->details[15])), "修复方式:如果您选择修复此项，我们将此项恢复为默认值");

    uint32_t claimed = 0;
    EXPECT_EQ(Repair(module, item, &claimed), 1);
    EXPECT_EQ(claimed, 1u);
    std::string bytes;
    switch (c.after) {
      case After::kNothing: break;
      case After::kDeleted:
        // For a key row the key must be gone with its contents; for a value row only the value is
        // looked at, and the key may stay.
        if (c.kind == Kind::kKey)
          EXPECT_FALSE(KeyExists(c.root, c.key));
        else
          EXPECT_FALSE(Stored(c.root, c.key, c.value, &bytes));
        break;
      case After::kDword:
        ASSERT_TRUE(Stored(c.root, c.key, c.value, &bytes));
        EXPECT_EQ(bytes, testing::Dword(c.afterDword));
        break;
      // The repair must write "regfile" in this exact case, although the scan also accepts
      // "RegFile".
      case After::kText: EXPECT_EQ(testing::StoredText(c.root, c.key, c.value), c.afterText); break;
    }
    // A fresh scan finds nothing left.
    FixScanResult again;
    // The same module scans again, so this also shows that findings of the first scan are not
    // listed a second time.
    testing::SelectiveScan(module, 0x300, &again);
    EXPECT_TRUE(PolicyItems(again).empty());
  }
}

// Covers a plain value, an empty key, and values whose name is part of the shown text.
// NoFolderOptions is stored before the Restrictions key, yet its line comes after it, so the order
// of the lines comes from the scan and not from the set-up.
TEST_F(PoliciesTest, TheReportLinesOfTheThreeGroups) {
  machine::MachineBuilder builder;
  builder.Dword(kHkeyCurrentUser, kPolExp, "NoRun", 1)
      .Dword(kHkeyCurrentUser, kPolExp, "NoFolderOptions", 1)
      .Key(kHkeyCurrentUser, std::string(kIePolicies) + "\\Restrictions")
      .Dword(kHkeyCurrentUser, kSystem, "DisableRegistryTools", 1);
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult scan;
  testing::SelectiveScan(module, 0x300, &scan);
  std::vector<std::string> lines;
  for (HIJACK_INFO* item : PolicyItems(scan)) {
    char line[1024];
    ASSERT_EQ(module.WriteReportLine(item, line, sizeof line), 1);
    lines.push_back(line);
    // The upload form carries no policy lines.
    std::string machineLine;
    EXPECT_EQ(module.WriteMachineLine(item, &machineLine), 0);
    EXPECT_TRUE(machineLine.empty());
  }
  const std::string low = GetLevelName(4);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "O5 - " + low + " - HKCU\\" + kPolExp + ": NoRun=1\r\n",
                       "O6 - " + low + " - HKCU\\" + kIePolicies + "\\Restrictions\r\n",
                       "O6 - " + low + " - HKCU\\" + kPolExp + ",NoFolderOptions=1\r\n",
                       "O7 - " + low + " - HKCU\\" + kSystem + "DisableRegistryTools,DisableRegistryTools=1\r\n",
                   }));
}

// On NT a set "NoSetFolders" or "NoNetHood" is checked twice: the first item's
// repair writes 0 back (logged), the second's deletes the value.
TEST_F(PoliciesTest, TheSetFoldersAndNetHoodPoliciesGiveTwoItemsWithTheirOwnRepairs) {
  struct Case {
    const char* value;
    uint32_t type;
  } cases[] = {{"NoSetFolders", 78}, {"NoNetHood", 79}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    machine::MachineBuilder builder;
    builder.Dword(kHkeyCurrentUser, kPolExp, c.value, 1);
    machine::ScopedPlatform scoped(builder.Open());
    CFixModule module;
    FixScanResult scan;
    testing::FullScan(module, &scan);
    ASSERT_EQ(scan.OfGroup(11).size(), 2u);
    const auto found = scan.OfType(c.type);
    ASSERT_EQ(found.size(), 2u);
    for (HIJACK_INFO* item : found) {
      EXPECT_EQ(item->level, 4);
      EXPECT_EQ(std::string(Text(item->keyPath)), c.value);
      EXPECT_EQ(std::string(Text(item->value)), "1");
    }
    // backupPath tells the two apart: "0" is what the first item's repair writes back, and the
    // empty one goes with deletion.
    EXPECT_EQ(std::string(Text(found[0]->backupPath)), "0");
    EXPECT_TRUE(IsEmpty(found[1]->backupPath));

    ASSERT_EQ(Repair(module, found[0]), 1);
    std::string bytes;
    ASSERT_TRUE(Stored(kHkeyCurrentUser, kPolExp, c.value, &bytes));
    EXPECT_EQ(bytes, testing::Dword(0));
    EXPECT_NE(RepairLogText().find("Reg:SelValue: HKEY_CURRENT_USER\\" + std::string(kPolExp) + " [" + c.value +
                                   "]\r\n"),
              std::string::npos);
    ASSERT_EQ(Repair(module, found[1]), 1);
    EXPECT_FALSE(Stored(kHkeyCurrentUser, kPolExp, c.value, &bytes));
  }
}

// The same four values are stored for each Windows version, all in the state that gives a finding,
// so a missing item means that the check was not run there. Start_ShowControlPanel is stored as 0
// because that is its finding.
TEST_F(PoliciesTest, VersionBoundPoliciesAreCheckedOnlyWhereTheyApply) {
  struct Case {
    const char* label;
    // Platform id 2 is the NT family and 1 is Windows 95 to Me; major and minor then tell XP (5.1)
    // from 2000 (5.0).
    uint32_t platformId, major, minor;
    bool controlPanel;  // Start_ShowControlPanel checked (Windows XP only)
    bool setFolders;    // NoSetFolders and NoNetHood checked (NT family)
  } cases[] = {
      {"Windows XP", 2, 5, 1, true, true},
      {"Windows 2000", 2, 5, 0, false, true},
      {"Windows 7", 2, 6, 1, false, true},
      {"Windows 98", 1, 4, 10, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    machine::MachineBuilder builder;
    builder.Os(c.platformId, c.major, c.minor, 2600, "")
        .Dword(kHkeyLocalMachine, kAdvanced, "Start_ShowControlPanel", 0)
        .Dword(kHkeyCurrentUser, kPolExp, "NoSetFolders", 1)
        .Dword(kHkeyCurrentUser, kPolExp, "NoNetHood", 1)
        .Dword(kHkeyCurrentUser, kPolExp, "NoRun", 1);
    machine::ScopedPlatform scoped(builder.Open());
    CFixModule module;
    FixScanResult scan;
    testing::SelectiveScan(module, 0x100, &scan);
    EXPECT_EQ(scan.OfType(77).size(), c.controlPanel ? 1u : 0u);
    EXPECT_EQ(scan.OfType(78).size(), c.setFolders ? 2u : 0u);
    EXPECT_EQ(scan.OfType(79).size(), c.setFolders ? 2u : 0u);
    // NoRun is not bound to a version here; it proves that the scan ran even where the other
    // counts are 0.
    EXPECT_EQ(scan.OfType(68).size(), 1u);
  }
}

// All three policies are present in both scans, so an empty group shows that its mask bit was off
// and not that there was nothing to find. Bit 0x100 covers groups 11 and 12, bit 0x200 group 13.
TEST_F(PoliciesTest, EachMaskBitRunsItsOwnPolicies) {
  machine::MachineBuilder builder;
  builder.Dword(kHkeyCurrentUser, kPolExp, "NoRun", 1)
      .Key(kHkeyLocalMachine, std::string(kIePolicies) + "\\Restrictions")
      .Dword(kHkeyLocalMachine, kSystem, "DisableRegistryTools", 1);
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult explorer;
  testing::SelectiveScan(module, 0x100, &explorer);
  EXPECT_EQ(explorer.OfGroup(11).size(), 1u);
  EXPECT_EQ(explorer.OfGroup(12).size(), 1u);
  EXPECT_TRUE(explorer.OfGroup(13).empty());
  FixScanResult tools;
  testing::SelectiveScan(module, 0x200, &tools);
  EXPECT_TRUE(tools.OfGroup(11).empty());
  EXPECT_TRUE(tools.OfGroup(12).empty());
  EXPECT_EQ(tools.OfGroup(13).size(), 1u);
}

}  // namespace
}  // namespace talvor
