// Browser links (O28): shortcuts that hand an address to a browser or bear
// the system browser's name, Internet shortcuts outside the allowed domains,
// the Start menu's browser commands, and the rebuild of the system browser's
// shortcuts that follows every repair of a scan that looked at them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/paths.h"
#include "system/registry.h"
#include "tests/browser/settings/shortcut_test_support.h"

namespace talvor {
namespace {

using platform::kHkeyCurrentUser;
using platform::kHkeyLocalMachine;
using namespace talvor::testing;

// Item name the scan gives to an Internet shortcut (.url). The test for those files compares it
// byte for byte, so this text has to stay identical to what the scan writes.
const char kLinkName[] = "快捷方式链接参数";
// The command is the default value of each of these two keys, so the tests plant and read it under
// the empty value name in the machine hive.
const char kSystemCommand[] = "SOFTWARE\\Clients\\StartMenuInternet\\IEXPLORE.EXE\\shell\\open\\command";
const char kMakerCommand[] = "SOFTWARE\\Clients\\StartMenuInternet\\LUMIO.exe\\shell\\open\\command";
// Under this user key a DWORD named by an icon's class id decides whether the desktop shows that
// icon: 1 hides it, 0 shows it, and no value leaves the default.
const char kHideIcons[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\HideDesktopIcons\\NewStartPanel";
const char kIeIcon[] = "{871C5380-42A0-1069-A2EA-08002B30309D}";

// One item cut down to what the cases compare. The type is worked out from the item's name line,
// and -1 means that none of the known type names matched.
struct Expected {
  int type;
  std::string description;
};

// One shortcut planted alone on a fresh machine. The arguments are stored exactly as written here,
// blanks included, and an empty item list means the scan must stay silent.
struct LinkCase {
  const char* label;
  std::string path;
  std::string target;
  const char* arguments;
  std::vector<Expected> items;
};

// The shortcut items of a browser-links scan, in the order made.
std::vector<Expected> LinkItems(const FixScanResult& scan) {
  // Items count only when their path line names a file. A line with nothing after its label
  // belongs to an item without a shortcut and is left out, as are items of other groups.
  std::vector<Expected> found;
  for (HIJACK_INFO* item : scan.items)
    if (Field(item->groupCode) == "O28" && !IsEmpty(item->details[4]) &&
        Field(item->details[4]) != "文件路径:") {
      // The whole name line must equal the label plus the type's name. The loop does not stop at a
      // match, so these type names have to differ from one another for the result to be exact.
      int type = -1;
      for (int t : {127, 212, 213, 214, 215, 216, 217, 218, 219})
        if (Field(item->details[0]) == std::string("名称:") + ItemTypeName(t)) type = t;
      found.push_back({type, Field(item->description)});
    }
  return found;
}

// Every case gets its own machine, module and scan, so nothing found or remembered in one case can
// reach the next. The order of the items matters as well as their content.
TEST(BrowserLinksTest, ShortcutsGiveTheirItems) {
  const std::string other = "C:\\Tools\\tool.exe";
  const std::string copy = "C:\\Copy\\iexplore.exe";
  // A description is the target, two blanks and the trimmed arguments: one blank on each side of
  // the address disappears, and three blanks alone leave just the target and the two separators. A
  // shortcut can break two rules at once, as the iexplore copy does, and then the address item
  // (219) comes before the wrong-target item (127). A leading dash silences the name rule too.
  // Firefox's path is expected in lower case, the others as stored.
  const std::vector<LinkCase> cases = {
      {"system browser with an address", kDesktop + "\\Web.lnk", kIe, " http://evil.example/ ",
       {{219, kIe + "  http://evil.example/"}}},
      {"named after the browser, starting another program", kDesktop + "\\Internet Explorer.lnk", other, "",
       {{127, other}}},
      {"named iexplore, another copy with an address", kDesktop + "\\iexplore.lnk", copy, "http://evil.example/",
       {{219, copy + "  http://evil.example/"}, {127, copy}}},
      {"named after the browser, with a switch", kDesktop + "\\Internet Explorer.lnk", other, "-x", {}},
      {"system browser, blanks only", kDesktop + "\\Web.lnk", kIe, "   ", {{219, kIe + "  "}}},
      {"a browser that is not installed", kDesktop + "\\Web.lnk", "C:\\Other\\browser.exe", "http://evil.example/",
       {}},
      {"an installed browser", kCommonDesktop + "\\Firefox.lnk", kFirefox, "http://evil.example/",
       {{214, ToLower(kFirefox) + "  http://evil.example/"}}},
      {"start menu, one folder down", kStartMenu + "\\Programs\\Web.lnk", kIe, "http://evil.example/",
       {{219, kIe + "  http://evil.example/"}}},
      {"start menu, two folders down", kStartMenu + "\\Programs\\Web\\Web.lnk", kIe, "http://evil.example/", {}},
      {"quick launch", kQuickLaunch + "\\Web.lnk", kIe, "http://evil.example/",
       {{219, kIe + "  http://evil.example/"}}},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.label);
    machine::MachineBuilder builder;
    XpWithBrowser(builder);
    FirefoxInstalled(builder);
    builder.File(c.path, LinkBytes(c.target, c.arguments));
    // The builder must hold everything before it is opened here. The platform is declared ahead of
    // the module and the scan, so it is destroyed after them and outlasts their cleanup.
    machine::ScopedPlatform scoped(builder.Open());
    CFixModule module;
    FixScanResult scan;
    SelectiveScan(module, 0x1, &scan);
    const std::vector<Expected> found = LinkItems(scan);
    // The loop below indexes both lists with one counter, so unequal sizes have to end the test
    // first. ASSERT leaves the whole test function, which means the remaining cases do not run
    // either.
    ASSERT_EQ(found.size(), c.items.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].type, c.items[i].type);
      EXPECT_EQ(found[i].description, c.items[i].description);
    }
  }
}

// One shortcut gives two items, one for its address and one for its target, and both repairs
// change the same file. The final state shows that neither repair undoes the other.
TEST(BrowserLinksTest, RepairsClearTheArgumentsAndPointTheNamedShortcutAtTheBrowser) {
  machine::MachineBuilder builder;
  XpWithBrowser(builder);
  const std::string path = kDesktop + "\\iexplore.lnk";
  builder.File(path, LinkBytes("C:\\Copy\\iexplore.exe", "http://evil.example/"));
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult scan;
  SelectiveScan(module, 0x1, &scan);
  const std::vector<Expected> found = LinkItems(scan);
  ASSERT_EQ(found.size(), 2u);
  // Repairs run in scan order, and the second one meets the file as the first one left it.
  for (HIJACK_INFO* item : scan.items)
    if (Field(item->groupCode) == "O28") EXPECT_EQ(Repair(module, item), 1);
  platform::ShellLink after;
  ASSERT_TRUE(LinkOnMachine(path, &after));
  EXPECT_EQ(after.arguments, "");
  // The repaired target is the browser's path in lower case, so it is compared with kIeLower and
  // not with kIe.
  EXPECT_EQ(after.targetPath, kIeLower);
}

// When no item is expected the test moves on before it reads the description, so the empty text in
// those rows is not a check.
struct UrlCase {
  const char* label;
  const char* body;
  bool item;
  const char* description;
};

TEST(BrowserLinksTest, InternetShortcutsOutsideTheAllowedDomainsAreDeleted) {
  // Section and key match in any case, and blanks around the equals sign and quotes around the
  // address are accepted. The host decides: an allowed domain in the query, or as the front part
  // of a longer host, does not help. Having no address in the right section counts as outside the
  // allowed domains, so those files give an item with an empty description. Addresses are shown in
  // lower case.
  const UrlCase cases[] = {
      {"browser maker", "[InternetShortcut]\r\nURL=http://www.microsoft.com/ie\r\n", false, ""},
      {"suite maker", "[internetshortcut]\r\nurl = \"http://www.kovo.cn/\"\r\n", false, ""},
      {"elsewhere", "[InternetShortcut]\r\nURL=http://Evil.Example/start\r\n", true, "http://evil.example/start"},
      {"no address", "[InternetShortcut]\r\nIconIndex=1\r\n", true, ""},
      {"the domain only in the query", "[InternetShortcut]\r\nURL=http://evil.example/?microsoft.com\r\n", true,
       "http://evil.example/?microsoft.com"},
      {"a look-alike host", "[InternetShortcut]\r\nURL=http://microsoft.com.evil.example/\r\n", true,
       "http://microsoft.com.evil.example/"},
      {"the key of another section", "[Other]\r\nURL=http://www.microsoft.com/\r\n", true, ""},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.label);
    machine::MachineBuilder builder;
    XpWithBrowser(builder);
    const std::string path = kDesktop + "\\Start.url";
    builder.File(path, c.body);
    machine::ScopedPlatform scoped(builder.Open());
    CFixModule module;
    FixScanResult scan;
    SelectiveScan(module, 0x1, &scan);
    std::vector<HIJACK_INFO*> items;
    // The desktop file is picked out by the "modified" mark in its backup field, since the same
    // scan may list other items.
    for (HIJACK_INFO* item : scan.items)
      if (Field(item->backupPath) == "已修改") items.push_back(item);
    ASSERT_EQ(items.size(), c.item ? 1u : 0u);
    if (!c.item) continue;
    EXPECT_EQ(Field(items[0]->name), kLinkName);
    EXPECT_EQ(Field(items[0]->description), c.description);
    // Unlike a .lnk, whose arguments are cleared, an Internet shortcut is removed as a whole.
    EXPECT_EQ(Repair(module, items[0]), 1);
    EXPECT_FALSE(FileOnMachine(path));
  }
}

TEST(BrowserLinksTest, StartMenuCommandOfTheSystemBrowser) {
  struct Case {
    const char* label;
    const char* command;  // nullptr: missing
    bool item;
  };
  // A quoted path with nothing after it passes, although the repair itself writes the path without
  // quotes. The same quoted path followed by an address is an item, so the text after the path
  // counts too.
  const Case cases[] = {
      {"missing", nullptr, false},
      {"the browser, quoted", "\"C:\\Program Files\\Internet Explorer\\iexplore.exe\"", false},
      {"another program", "C:\\evil\\browser.exe", true},
      {"the browser with an address", "\"C:\\Program Files\\Internet Explorer\\iexplore.exe\" http://evil.example/",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    machine::MachineBuilder builder;
    XpWithBrowser(builder);
    if (c.command) builder.String(kHkeyLocalMachine, kSystemCommand, "", c.command);
    machine::ScopedPlatform scoped(builder.Open());
    CFixModule module;
    FixScanResult scan;
    SelectiveScan(module, 0x1, &scan);
    const std::vector<HIJACK_INFO*> items = scan.OfType(220);
    ASSERT_EQ(items.size(), c.item ? 1u : 0u);
    if (!c.item) continue;
    // The description is the command as stored, with quotes and letter case untouched.
    EXPECT_EQ(Field(items[0]->description), c.command);
    EXPECT_EQ(Repair(module, items[0]), 1);
    EXPECT_EQ(StoredText(kHkeyLocalMachine, kSystemCommand, ""), kIeLower);
  }
}

TEST(BrowserLinksTest, StartMenuCommandOfTheMakersBrowser) {
  const std::string lumio = "C:\\Program Files\\Lumio\\Lumio.exe";
  struct Case {
    const char* label;
    bool installed;
    const char* command;
    bool item;
  };
  // Here an empty command stands for a missing value, because the test plants the value only when
  // the text is not empty.
  const Case cases[] = {
      {"not installed", false, "C:\\evil.exe", false},
      {"the path in double quotes", true, "\"C:\\Program Files\\Lumio\\Lumio.exe\"", false},
      {"another program", true, "C:\\evil.exe", true},
      // Clean by the default-value rule: a missing value is no item.
      {"missing", true, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    machine::MachineBuilder builder;
    XpWithBrowser(builder);
    // The registration gives the folder in a value named "path", and it is present in all the
    // cases. What the "not installed" case lacks is the program file, and that alone keeps a
    // foreign command from becoming an item.
    builder.String(kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Lumio 3.exe", "path",
                   "C:\\Program Files\\Lumio");
    if (c.installed) builder.File(lumio, "MZ");
    if (*c.command) builder.String(kHkeyLocalMachine, kMakerCommand, "", c.command);
    machine::ScopedPlatform scoped(builder.Open());
    CFixModule module;
    FixScanResult scan;
    SelectiveScan(module, 0x1, &scan);
    const std::vector<HIJACK_INFO*> items = scan.OfType(208);
    ASSERT_EQ(items.size(), c.item ? 1u : 0u);
    if (!c.item) continue;
    EXPECT_EQ(Repair(module, items[0]), 1);
    // The repair writes this browser's path in its mixed case, while the system browser's command
    // comes back in lower case.
    EXPECT_EQ(StoredText(kHkeyLocalMachine, kMakerCommand, ""), lumio);
  }
}

// The rebuild: a repair made after a scan of the browser links replaces the
// system browser's hijacked shortcuts.
class ShortcutRebuildTest : public ::testing::Test {
 protected:
  // Plants two shortcuts with an address, one with a switch and one bare. Tests call this first
  // and then add to the builder, because they replace some of these files, or the Windows version,
  // with later calls for the same thing.
  void Plant(machine::MachineBuilder& builder) {
    XpWithBrowser(builder);
    builder.EngineFile("Karst.dll", "stand-in");
    builder.File(m_startLink, LinkBytes(kIe, "http://evil.example/"));
    builder.File(m_quickLink, LinkBytes(kIe, "-nohome"));
    builder.File(m_desktopClean, LinkBytes(kIe));
    builder.File(m_desktopHijacked, LinkBytes(kIe, "http://evil.example/"));
    // The item repaired first: a start-page value.
    builder.String(kHkeyCurrentUser, "Software\\Microsoft\\Internet Explorer\\Main", "Window Title", "Hacked");
  }
  // Scans the browser links and repairs the window-title item.
  void ScanAndRepairOne(CFixModule& module) {
    // The window title is repaired instead of a shortcut item, so any shortcut that changes was
    // changed by the rebuild. The scan raises the IeLinks flag and the repair lowers it again. A
    // failed ASSERT leaves this helper only, and the calling test continues.
    FixScanResult scan;
    SelectiveScan(module, 0x1 | 0x80, &scan);
    ASSERT_TRUE(module.IeLinks());
    HIJACK_INFO* title = nullptr;
    for (HIJACK_INFO* item : scan.items)
      if (Field(item->keyPath) == "Window Title") title = item;
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(Repair(module, title), 1);
    EXPECT_FALSE(module.IeLinks());
  }

  // gtest makes a new fixture object for each test, so these paths are fresh every time. The first
  // two lie in the common Start menu and Quick Launch, the last two on the user's desktop.
  std::string m_startLink = kCommonStartMenu + "\\Programs\\Internet.lnk";
  std::string m_quickLink = kQuickLaunch + "\\Launch Internet Explorer Browser.lnk";
  std::string m_desktopClean = kDesktop + "\\Internet Explorer.lnk";
  std::string m_desktopHijacked = kDesktop + "\\Web.lnk";
  FixSettingsGuard m_settings;
};

TEST_F(ShortcutRebuildTest, HijackedShortcutsAreReplacedByCleanOnes) {
  machine::MachineBuilder builder;
  Plant(builder);
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  ScanAndRepairOne(module);
  platform::ShellLink link;
  // No item of these two shortcuts was repaired; they are clean because of the rebuild alone.
  for (const std::string& path : {m_startLink, m_desktopHijacked}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(LinkOnMachine(path, &link));
    EXPECT_EQ(link.targetPath, kIeLower);
    EXPECT_EQ(link.arguments, "");
  }
  // A switch is the user's: kept, and no second Quick Launch shortcut.
  ASSERT_TRUE(LinkOnMachine(m_quickLink, &link));
  EXPECT_EQ(link.arguments, "-nohome");
  EXPECT_FALSE(FileOnMachine(kQuickLaunch + "\\Internet Explorer.lnk"));
  // One desktop shortcut was clean: the desktop icon setting stays as it was.
  EXPECT_EQ(StoredText(kHkeyCurrentUser, kHideIcons, kIeIcon), "<missing>");
  // The anti-rootkit helper's removals are in the repair log.
  EXPECT_NE(RepairLogText().find("File: " + m_startLink), std::string::npos) << RepairLogText();
}

TEST_F(ShortcutRebuildTest, EveryDesktopShortcutHijackedShowsTheBrowserIconAgain) {
  machine::MachineBuilder builder;
  Plant(builder);
  // Planting the same paths again replaces the clean desktop shortcut and the one with the switch,
  // so no shortcut of the browser is left clean. The address has no scheme here and still counts
  // as one.
  builder.File(m_desktopClean, LinkBytes(kIe, "www.evil.example"));
  builder.File(m_quickLink, LinkBytes(kIe, "www.evil.example"));
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  ScanAndRepairOne(module);
  // Starts at 1 so that a read which leaves the variable alone cannot pass for the expected 0.
  uint32_t hidden = 1;
  EXPECT_TRUE(ReadDword(kHkeyCurrentUser, kHideIcons, kIeIcon, &hidden));
  EXPECT_EQ(hidden, 0u);
  // The Quick Launch shortcut went and one clean shortcut took its place.
  EXPECT_FALSE(FileOnMachine(m_quickLink));
  platform::ShellLink link;
  ASSERT_TRUE(LinkOnMachine(kQuickLaunch + "\\Internet Explorer.lnk", &link));
  EXPECT_EQ(link.targetPath, kIeLower);
  EXPECT_EQ(link.arguments, "");
}

// Windows 7 is rebuilt only in its release builds.
TEST_F(ShortcutRebuildTest, WindowsSevenAfterItsReleaseBuildsIsLeftAlone) {
  // The common Start menu lies under ProgramData on Windows 7, so this shortcut is planted besides
  // the one Plant puts in the older place.
  const std::string startLink = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Internet.lnk";
  for (uint32_t build : {7600u, 7601u}) {
    SCOPED_TRACE(build);
    machine::MachineBuilder builder;
    Plant(builder);
    // Must follow Plant, which sets up an XP machine; this call turns it into Windows 7 with the
    // build under test.
    builder.Os(platform::kPlatformNt, 6, 1, build, "");
    builder.File(startLink, LinkBytes(kIe, "http://evil.example/"));
    machine::ScopedPlatform scoped(builder.Open());
    CFixModule module;
    ScanAndRepairOne(module);
    platform::ShellLink link;
    ASSERT_TRUE(LinkOnMachine(startLink, &link));
    // Build 7600 is rebuilt and loses the address. With 7601 the flag is still lowered by the
    // repair, but the shortcut keeps its arguments.
    EXPECT_EQ(link.arguments, build == 7600 ? "" : "http://evil.example/");
  }
}

}  // namespace
}  // namespace talvor
