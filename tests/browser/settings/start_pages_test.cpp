// Start and search pages: clean and hijacked values with the item each gives,
// what the repair leaves, and the scan-time tidy-up of the desktop icon.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/hijack_record.h"
#include "engine/item_types.h"
#include "platform/machine/read_only_platform.h"
#include "system/registry.h"
#include "tests/browser/settings/fix_test_support.h"

namespace talvor {
namespace {

using platform::kHkeyClassesRoot;
using platform::kHkeyCurrentUser;
using platform::kHkeyLocalMachine;
using platform::kHkeyUsers;
using platform::RootKey;
using testing::FixScanResult;
using testing::Repair;
using testing::RepairLogText;
using testing::Stored;
using testing::StoredText;

const char kMain[] = "Software\\Microsoft\\Internet Explorer\\Main";
const char kSearch[] = "Software\\Microsoft\\Internet Explorer\\Search";
const char kStockSearch[] = "http://www.microsoft.com/isapi/redir.dll?prd=ie&ar=iesearch";
// StoredText is compared with this marker wherever a value should no longer exist, so a deleted
// value can be told from one that is present but empty, which reads as "".
const char kMissing[] = "<missing>";

// Each row plants one registry value and states what the scan and the repair make of it. Rows with
// type -1 leave repaired null, which is only possible because the loop moves on before reading it.
struct ValueCase {
  const char* label;
  RootKey root;
  const char* key;
  // An empty string names the key's default value; the finding then shows the name as "(Default)".
  const char* value;
  const char* stored;
  int type;              // expected item type, -1 for no item
  const char* repaired;  // the value after the repair (kMissing when deleted)
};

// The rows pair clean values with hijacked ones. "ABOUT:blank" gives no item although its case
// differs from the "about:blank" a repair writes, and the stock search address gives none under
// HKCU, while any item's type depends on the root as well: the same Search Page address is type 3
// under HKLM and 4 under HKCU.
const ValueCase kValueCases[] = {
    {"start page hijacked", kHkeyLocalMachine, kMain, "Start Page", "http://evil.example/", 1, "about:blank"},
    {"start page in other case", kHkeyLocalMachine, kMain, "Start Page", "ABOUT:blank", -1, nullptr},
    {"HKLM search page", kHkeyLocalMachine, kMain, "Search Page", "http://s.example/", 3, kStockSearch},
    {"HKCU search page stock", kHkeyCurrentUser, kMain, "Search Page", kStockSearch, -1, nullptr},
    {"HKCU search page", kHkeyCurrentUser, kMain, "Search Page", "http://s.example/", 4, kStockSearch},
    {"HKCU default page", kHkeyCurrentUser, kMain, "Default_Page_URL", "http://x.example/", 6, kMissing},
    {"HKLM default search", kHkeyLocalMachine, kMain, "Default_Search_URL", "http://x.example/", 7, kStockSearch},
    {"first home page", kHkeyCurrentUser, kMain, "First Home Page", "http://x.example/", 10, kMissing},
    {"search bar", kHkeyLocalMachine, kMain, "Search Bar", "c:\\bar.htm", 11, kMissing},
    {"search default value", kHkeyCurrentUser, kSearch, "", "http://x.example/", 16, kMissing},
    {"search assistant", kHkeyLocalMachine, kSearch, "SearchAssistant", "http://x.example/", 19,
     "http://ie.search.msn.com/{SUB_RFC1766}/srchasst/srchasst.htm"},
    {"window title empty", kHkeyCurrentUser, kMain, "Window Title", "", -1, nullptr},
    {"window title", kHkeyCurrentUser, kMain, "Window Title", "Hacked by X", 22, kMissing},
    {"search url", kHkeyCurrentUser, "Software\\Microsoft\\Internet Explorer\\SearchURL", "", "http://x.example/%s",
     24, kMissing},
    {"policy start page", kHkeyLocalMachine, "Software\\Policies\\Microsoft\\Internet Explorer\\Main",
     "Start Page", "http://x.example/", 204, kMissing},
    {"default user start pages", kHkeyUsers, ".DEFAULT\\Software\\Microsoft\\Internet Explorer\\Main",
     "Start Pages", "http://x.example/", 205, kMissing},
    {"under SysWow64", kHkeyLocalMachine, kMain, "Default_Page_URL", "C:\\Windows\\SysWow64\\blank.htm", -1, nullptr},
};

class StartPagesTest : public ::testing::Test {
 protected:
  // The fixture builds the guard before the test body runs and destroys it afterwards, so it
  // outlives the platform, module and scan result, which are locals of the body. The desktop icon
  // tests inherit it.
  testing::FixSettingsGuard m_settings;
};

// Each row goes through the whole cycle: plant, scan, check the fields of the finding, repair,
// then read the registry back. The label in the trace tells which row failed, since the assertions
// are shared by all rows.
TEST_F(StartPagesTest, ValuesGiveTheirItemAndTheRepairRestoresThem) {
  for (const ValueCase& c : kValueCases) {
    SCOPED_TRACE(c.label);
    // Machine, module and scan result are local to the iteration. A value left by one row would
    // otherwise turn up in the next row's scan and upset the count of exactly one item.
    machine::MachineBuilder builder;
    builder.String(c.root, c.key, c.value, c.stored);
    machine::ScopedPlatform scoped(builder.Open());
    CFixModule module;
    FixScanResult scan;
    testing::SelectiveScan(module, 0x80, &scan);
    // Clean rows must leave here: they have no item to index, -1 is not an item type to look up,
    // and their null repaired would be compared with a std::string below.
    if (c.type < 0) {
      EXPECT_TRUE(scan.items.empty());
      continue;
    }
    // A fatal check, because the next line indexes the list. It ends the whole test, so the rows
    // after a failing one are not run.
    ASSERT_EQ(scan.items.size(), 1u);
    HIJACK_INFO* item = scan.items[0];
    EXPECT_EQ(std::string(Text(item->name)), ItemTypeName(c.type));
    EXPECT_EQ(std::string(Text(item->groupCode)), ItemTypeCode(c.type));
    EXPECT_EQ(item->level, 3);
    EXPECT_EQ(std::string(Text(item->value)), c.stored);
    EXPECT_EQ(std::string(Text(item->details[2])), std::string("当前URL:") + c.stored);
    // The path joins the short root name and the key, as in HKLM\Software\Microsoft\Internet
    // Explorer\Main. The value name is not part of it and has its own line in details[5].
    EXPECT_EQ(std::string(Text(item->details[4])),
              std::string("注册表路径:") + RootShortName(c.root) + "\\" + c.key);
    // The first character decides: for an empty name it is the terminating zero, so "(Default)" is
    // expected. The "search default value" and "search url" rows take this branch.
    EXPECT_EQ(std::string(Text(item->details[5])),
              std::string("注册表名称:") + (*c.value ? c.value : "(Default)"));
    EXPECT_EQ(std::string(Text(item->details[15])), "修复方式:如果您选择修复此项，我们将此项恢复为默认值");
    EXPECT_FALSE(IsEmpty(item->details[14]));
    // Starting from 0 means that the 1 checked below must have been written by the repair.
    uint32_t claimed = 0;
    EXPECT_EQ(Repair(module, item, &claimed), 1);
    EXPECT_EQ(claimed, 1u);
    // The outcome differs by value: a hijacked Start Page becomes about:blank and the search pages
    // return to their stock address, while rows marked kMissing must lose the value altogether.
    EXPECT_EQ(StoredText(c.root, c.key, c.value), c.repaired);
  }
}

// Both kinds of setting depend on a switch beside the address. The proxy is reported with
// ProxyEnable at 1, and the wizard's Shellnext with Completed at 0; the user's Completed of 1
// suppresses type 29 even though a Shellnext address is stored.
TEST_F(StartPagesTest, ProxyAndConnectionWizardSwitches) {
  const char kInet[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  const char kIcw[] = "Software\\Microsoft\\Internet Connection Wizard";
  machine::MachineBuilder builder;
  builder.Dword(kHkeyCurrentUser, kInet, "ProxyEnable", 1)
      .String(kHkeyCurrentUser, kInet, "ProxyServer", "127.0.0.1:8888")
      .Dword(kHkeyLocalMachine, kIcw, "Completed", 0)
      .String(kHkeyLocalMachine, kIcw, "Shellnext", "http://evil.example/")
      .Dword(kHkeyCurrentUser, kIcw, "Completed", 1)
      .String(kHkeyCurrentUser, kIcw, "Shellnext", "http://done.example/");
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult scan;
  testing::SelectiveScan(module, 0x80, &scan);
  ASSERT_EQ(scan.OfType(27).size(), 1u);
  ASSERT_EQ(scan.OfType(28).size(), 1u);
  EXPECT_TRUE(scan.OfType(29).empty());  // the user's wizard is completed
  HIJACK_INFO* proxy = scan.OfType(27)[0];
  EXPECT_EQ(std::string(Text(proxy->value)), "127.0.0.1:8888");
  EXPECT_EQ(Repair(module, proxy), 1);
  // ProxyEnable is a DWORD, so its raw bytes are compared with an encoded 0. The repair switches
  // the proxy off and empties ProxyServer but keeps both values, whereas the wizard's two values
  // below are deleted.
  std::string bytes;
  ASSERT_TRUE(Stored(kHkeyCurrentUser, kInet, "ProxyEnable", &bytes));
  EXPECT_EQ(bytes, testing::Dword(0));
  EXPECT_EQ(StoredText(kHkeyCurrentUser, kInet, "ProxyServer"), "");
  EXPECT_EQ(Repair(module, scan.OfType(28)[0]), 1);
  EXPECT_EQ(StoredText(kHkeyLocalMachine, kIcw, "Completed"), kMissing);
  EXPECT_EQ(StoredText(kHkeyLocalMachine, kIcw, "Shellnext"), kMissing);
}

// Component 0 points at the built-in home page in two spellings and gives no item, so the
// comparison ignores case. Component 1 loads a remote page and is the single finding of type 195.
TEST_F(StartPagesTest, DesktopComponentsAndSecondaryStartPages) {
  const std::string components = "Software\\Microsoft\\Internet Explorer\\Desktop\\Components";
  machine::MachineBuilder builder;
  // The multi-string needs an explicit length, since a std::string built from the bare literal
  // would stop at the first NUL. The 38 bytes are two addresses of 17, the three written NULs and
  // the literal's own terminator.
  builder.String(kHkeyCurrentUser, components + "\\0", "Source", "About:Home")
      .String(kHkeyCurrentUser, components + "\\0", "SubscribedURL", "about:home")
      .String(kHkeyCurrentUser, components + "\\1", "Source", "http://ads.example/banner.htm")
      .Value(kHkeyCurrentUser, kMain, "Secondary Start Pages", platform::kRegMultiSz,
             std::string("http://a.example/\0http://b.example/\0\0", 38));
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult scan;
  testing::SelectiveScan(module, 0x80, &scan);
  const auto component = scan.OfType(195);
  ASSERT_EQ(component.size(), 1u);
  EXPECT_EQ(std::string(Text(component[0]->keyPath)), components + "\\1");
  const auto secondary = scan.OfType(199);
  ASSERT_EQ(secondary.size(), 1u);
  // The NUL that ends each address is shown as a space, which accounts for the trailing one. The
  // further NULs at the end of the data add nothing.
  EXPECT_EQ(std::string(Text(secondary[0]->value)), "http://a.example/ http://b.example/ ");
  EXPECT_EQ(Repair(module, component[0]), 1);
  // The repair deletes the component's whole key and must not touch its sibling. The secondary
  // start pages are handled differently: their value stays and is emptied.
  EXPECT_FALSE(KeyExists(kHkeyCurrentUser, components + "\\1"));
  EXPECT_TRUE(KeyExists(kHkeyCurrentUser, components + "\\0"));
  EXPECT_EQ(Repair(module, secondary[0]), 1);
  EXPECT_EQ(StoredText(kHkeyCurrentUser, kMain, "Secondary Start Pages"), "");
}

// The browser's desktop icon.
class DesktopIconTest : public StartPagesTest {
 protected:
  // This path is relative to HKEY_CLASSES_ROOT, while kNoAddOns spells out the same shell key
  // below HKEY_LOCAL_MACHINE. The NoAddOns verb is planted through the second path and looked up
  // through the first.
  static constexpr const char* kShell = "CLSID\\{871C5380-42A0-1069-A2EA-08002B30309D}\\shell";
  static constexpr const char* kNoAddOns =
      "SOFTWARE\\Classes\\CLSID\\{871C5380-42A0-1069-A2EA-08002B30309D}\\shell\\NoAddOns\\Command";
  static constexpr const char* kBrowser = "C:\\Program Files\\Internet Explorer\\iexplore.exe";
  // The exact command a repair writes: quoted and in lower case, unlike kBrowser. The tests
  // compare the stored text exactly, so both the quotes and the case matter.
  const std::string kQuoted = "\"c:\\program files\\internet explorer\\iexplore.exe\"";

  // Verbs in name order: AAA, BBB (no command), NoAddOns, OpenHomePage
  // (when given), ZZZ. The classes view merges HKLM\SOFTWARE\Classes.
  void Plant(machine::MachineBuilder& builder, const char* homeCommand) {
    // BBB is created as a bare key, which makes it the one verb without a Command. The browser
    // file is planted along with the verbs so that the path in kQuoted exists on the machine.
    builder.File(kBrowser, "MZ")
        .String(kHkeyClassesRoot, std::string(kShell) + "\\AAA\\Command", "", "c:\\evil.exe http://evil.example/")
        .Key(kHkeyClassesRoot, std::string(kShell) + "\\BBB")
        .String(kHkeyClassesRoot, std::string(kShell) + "\\ZZZ\\Command", "", "c:\\other.exe")
        .String(kHkeyLocalMachine, kNoAddOns, "", "c:\\evil.exe -extoff");
    // A null command leaves the OpenHomePage verb out altogether, which is a different case from a
    // verb with a hijacked command.
    if (homeCommand)
      builder.String(kHkeyClassesRoot, std::string(kShell) + "\\OpenHomePage\\Command", "", homeCommand);
  }
  // Looks at the platform in force at the time of the call, so it needs a live ScopedPlatform.
  // Called after a scan, it shows which verbs the scan itself has deleted.
  bool Verb(const char* name) { return KeyExists(kHkeyClassesRoot, std::string(kShell) + "\\" + name); }
};

// No repair is called here: the scan alone changes the registry. Going through the verbs in name
// order, it deletes AAA, skips BBB, deletes NoAddOns and stops at OpenHomePage, so ZZZ survives
// although its command is not the browser's.
TEST_F(DesktopIconTest, VerbsBeforeTheHomePageAreDeletedAtScanTimeAndLogged) {
  machine::MachineBuilder builder;
  Plant(builder, kQuoted.c_str());
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult scan;
  testing::SelectiveScan(module, 0x80, &scan);
  EXPECT_FALSE(Verb("AAA"));
  EXPECT_FALSE(Verb("NoAddOns"));
  EXPECT_TRUE(Verb("BBB"));  // no command: passed over
  EXPECT_TRUE(Verb("ZZZ"));  // after the home page: left alone
  // Plant stores no default value on the verb itself, only on its Command key, so this display
  // text must come from the scan.
  EXPECT_EQ(StoredText(kHkeyClassesRoot, std::string(kShell) + "\\OpenHomePage", ""), "打开主页(&H)");
  const std::string log = RepairLogText();
  // The line ending is part of the search text, so only a log entry that ends with AAA matches.
  // The second search stops after [], the empty name of the default value.
  EXPECT_NE(log.find("Reg:DelKey: HKEY_CLASSES_ROOT\\" + std::string(kShell) + "\\AAA\r\n"), std::string::npos);
  EXPECT_NE(log.find("Reg:SelValue: HKEY_CLASSES_ROOT\\" + std::string(kShell) + "\\OpenHomePage []"),
            std::string::npos);
  // The home-page command is the browser's; the add-ons command went with its verb.
  EXPECT_TRUE(scan.OfType(206).empty());
  EXPECT_TRUE(scan.OfType(207).empty());
}

// The same hijacked command is scanned on two systems. Only the finding depends on the Windows
// version; the deletion of earlier verbs does not.
TEST_F(DesktopIconTest, AHijackedHomeCommandIsAFindingExceptOnWindows7) {
  for (bool windows7 : {false, true}) {
    SCOPED_TRACE(windows7 ? "Windows 7" : "XP");
    machine::MachineBuilder builder;
    Plant(builder, "c:\\evil.exe http://evil.example/");
    if (windows7) builder.Os(2, 6, 1, 7601, "Service Pack 1");
    machine::ScopedPlatform scoped(builder.Open());
    CFixModule module;
    FixScanResult scan;
    testing::SelectiveScan(module, 0x80, &scan);
    EXPECT_FALSE(Verb("AAA"));  // the tidy-up runs on Windows 7 as well
    // On Windows 7 the command goes unreported, so there is no item to repair and the iteration
    // ends before the list is indexed.
    if (windows7) {
      EXPECT_TRUE(scan.OfType(206).empty());
      continue;
    }
    const auto home = scan.OfType(206);
    ASSERT_EQ(home.size(), 1u);
    EXPECT_EQ(Repair(module, home[0]), 1);
    EXPECT_EQ(StoredText(kHkeyClassesRoot, std::string(kShell) + "\\OpenHomePage\\Command", ""), kQuoted);
  }
}

// With no OpenHomePage verb to stop at, nothing is deleted. AAA, the first verb, takes the home
// page's place: it receives the display text, and its command is the one reported as type 206.
TEST_F(DesktopIconTest, WithoutAHomePageVerbTheFirstVerbIsKeptAndChecked) {
  machine::MachineBuilder builder;
  Plant(builder, nullptr);
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult scan;
  testing::SelectiveScan(module, 0x80, &scan);
  EXPECT_TRUE(Verb("AAA"));
  EXPECT_TRUE(Verb("NoAddOns"));
  EXPECT_EQ(StoredText(kHkeyClassesRoot, std::string(kShell) + "\\AAA", ""), "打开主页(&H)");
  const auto command = scan.OfType(206);
  ASSERT_EQ(command.size(), 1u);
  EXPECT_EQ(std::string(Text(command[0]->data)), "HKCR\\" + std::string(kShell) + "\\AAA\\Command");
  // NoAddOns survives in this case, so its command can be reported. The repair replaces the
  // program and keeps the switch: c:\evil.exe -extoff becomes the quoted browser path followed by
  // -extoff.
  const auto noAddOns = scan.OfType(207);
  ASSERT_EQ(noAddOns.size(), 1u);
  EXPECT_EQ(Repair(module, noAddOns[0]), 1);
  EXPECT_EQ(StoredText(kHkeyLocalMachine, kNoAddOns, ""), kQuoted + " -extoff");
}

// The verbs are planted before the platform is wrapped as read-only, so only the scan's own
// changes are refused. AAA, which a writable machine would lose, remains, and OpenHomePage still
// has no display text.
TEST_F(DesktopIconTest, ARefusedScanChangeLeavesTheVerbsAlone) {
  machine::MachineBuilder builder;
  Plant(builder, kQuoted.c_str());
  machine::ScopedPlatform scoped(machine::MakeReadOnly(builder.Open()));
  CFixModule module;
  FixScanResult scan;
  testing::SelectiveScan(module, 0x80, &scan);
  EXPECT_TRUE(KeyExists(kHkeyClassesRoot, std::string(kShell) + "\\AAA"));
  EXPECT_EQ(StoredText(kHkeyClassesRoot, std::string(kShell) + "\\OpenHomePage", ""), kMissing);
}

}  // namespace
}  // namespace talvor

namespace talvor {
namespace {

// Without a fixture the guard has to be a local; it comes first so that it is destroyed last. The
// denied key must not hide the value from the scan nor stop the repair from writing the stock
// address.
TEST(StartPagesLockedKey, AValueOfALockedMainKeyIsStillRepaired) {
  testing::FixSettingsGuard settings;
  machine::MachineBuilder builder;
  builder.String(kHkeyCurrentUser, kMain, "Search Page", "http://s.example/").DenyKeyAccess(kHkeyCurrentUser, kMain);
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult scan;
  testing::SelectiveScan(module, 0x80, &scan);
  ASSERT_EQ(scan.items.size(), 1u);
  EXPECT_EQ(Repair(module, scan.items[0]), 1);
  EXPECT_EQ(StoredText(kHkeyCurrentUser, kMain, "Search Page"), kStockSearch);
}

}  // namespace
}  // namespace talvor
