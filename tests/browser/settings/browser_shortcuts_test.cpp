// The browser-shortcut scan behind EngScanBrowser: which shortcuts give an
// item and of which type, what the repair leaves, the desktop icons whose
// verbs start a browser with an address, and bad input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "scanners/shortcuts/desktop_icons.h"
#include "system/paths.h"
#include "system/registry.h"
#include "tests/browser/settings/shortcut_test_support.h"
#include "tests/machine_formats/shell_link_bytes.h"

namespace talvor {
namespace {

using platform::kHkeyClassesRoot;
using platform::kHkeyCurrentUser;
using platform::kHkeyLocalMachine;
using testing::FixScanResult;
using testing::Repair;
using testing::StoredText;
using namespace talvor::testing;

// The caption tells where the shortcut lies: either desktop gives this one, the Start menu and
// Quick Launch the next two. Desktop icons found through the registry carry the desktop caption as
// well.
const char kDesktopCaption[] = "桌面快捷方式链接参数";
const char kStartCaption[] = "开始菜单快捷方式链接参数";
const char kQuickCaption[] = "启动栏快捷方式链接参数";

// With type -1 the caption and the data are null and must not be read. The result is also the
// expected state of the module's IeLinks flag after the scan.
struct ShortcutCase {
  const char* label;
  std::string path;
  std::string target;
  const char* arguments;
  int type;              // -1: no item
  const char* caption;   // the item's description
  const char* data;      // the normalised arguments
  int result;            // what ScanBrowser returns
};

// The table is built on the first call and then handed out by reference. Arguments are trimmed
// before they are reported, so the first row loses two blanks at each end, while blanks and a tab
// alone become empty data and still give an item. A leading dash or slash marks a switch and gives
// none. The scan looks one folder down in the Start menu but not two. Only the Firefox row returns
// 1; the system browser's shortcuts return 0.
const std::vector<ShortcutCase>& ShortcutCases() {
  static const std::vector<ShortcutCase> kCases = {
      {"desktop, address with blanks", kDesktop + "\\Internet Explorer.lnk", kIe, "  http://evil.example/  ", 219,
       kDesktopCaption, "http://evil.example/", 0},
      {"common desktop", kCommonDesktop + "\\IE.lnk", kIe, "http://evil.example/", 219, kDesktopCaption,
       "http://evil.example/", 0},
      {"switch with a dash", kDesktop + "\\IE.lnk", kIe, "-nohome", -1, nullptr, nullptr, 0},
      {"switch with a slash", kDesktop + "\\IE.lnk", kIe, "/s", -1, nullptr, nullptr, 0},
      {"no arguments", kDesktop + "\\IE.lnk", kIe, "", -1, nullptr, nullptr, 0},
      // Stored arguments that normalise to nothing are still arguments.
      {"blanks and a tab only", kDesktop + "\\IE.lnk", kIe, "  \t ", 219, kDesktopCaption, "", 0},
      {"another installed browser", kDesktop + "\\Firefox.lnk", kFirefox, "http://evil.example/", 214,
       kDesktopCaption, "http://evil.example/", 1},
      {"a program that is no browser", kDesktop + "\\Tool.lnk", "C:\\Tools\\tool.exe", "http://evil.example/", -1,
       nullptr, nullptr, 0},
      {"start menu, one folder down", kStartMenu + "\\Programs\\IE.lnk", kIe, "www.evil.example", 219,
       kStartCaption, "www.evil.example", 0},
      {"start menu, two folders down", kCommonStartMenu + "\\Programs\\Web\\IE.lnk", kIe, "www.evil.example", -1,
       nullptr, nullptr, 0},
      {"quick launch, any file name", kQuickLaunch + "\\Launch Internet Explorer Browser.lnk", kIe,
       "http://evil.example/", 219, kQuickCaption, "http://evil.example/", 0},
  };
  return kCases;
}

class BrowserShortcutsTest : public ::testing::Test {
 protected:
  FixSettingsGuard m_settings;
};

TEST_F(BrowserShortcutsTest, ShortcutsWithAnAddressGiveAnItemOfTheirBrowser) {
  for (const ShortcutCase& c : ShortcutCases()) {
    SCOPED_TRACE(c.label);
    machine::MachineBuilder builder;
    XpWithBrowser(builder);
    FirefoxInstalled(builder);
    builder.File(c.path, LinkBytes(c.target, c.arguments));
    machine::ScopedPlatform scoped(builder.Open());
    CFixModule module;
    FixScanResult scan;
    EXPECT_EQ(module.ScanBrowser(scan.items, 1), c.result);
    // The flag and the return value have to agree, including in the cases that give no item.
    EXPECT_EQ(module.IeLinks(), c.result == 1);
    // Leaves before the comparisons below, which would build strings from the null caption and
    // data.
    if (c.type < 0) {
      EXPECT_TRUE(scan.items.empty());
      continue;
    }
    ASSERT_EQ(scan.items.size(), 1u);
    const HIJACK_INFO* item = scan.items[0];
    EXPECT_EQ(Field(item->name), ItemTypeName(c.type));
    EXPECT_EQ(Field(item->groupCode), "O28");
    EXPECT_EQ(item->level, 3);
    EXPECT_EQ(Field(item->description), c.caption);
    EXPECT_EQ(Field(item->data), c.data);
    // This field holds the browser's path in lower case, whatever case the shortcut stored. Two
    // outcomes are enough because the items in the table are of types 214 and 219 only.
    EXPECT_EQ(Field(item->text4), c.type == 214 ? talvor::ToLower(kFirefox) : kIeLower);
    // The path line shows the short form of the path, so the expected text goes through ShortPath
    // too.
    EXPECT_EQ(Field(item->details[4]), "文件路径:" + ShortPath(c.path));
  }
}

// An item of another browser's shortcut or icon names that browser, wherever
// the shortcut lies (the types follow the installed-browsers list).
TEST(BrowserShortcutTypesTest, EachBrowserTypeIsNamedAfterItsBrowser) {
  // The name only has to contain the browser's own name, so the rest of the wording may change.
  // Type 214, for instance, must mention Firefox. The system browser's type 219 is not in this
  // list.
  const std::vector<std::pair<uint32_t, std::string>> browsers = {
      {212, "傲游"}, {213, "TT"}, {214, "Firefox"}, {215, "搜狗"}, {216, "世界之窗"}, {217, "Chrome"}, {218, "Lumio"}};
  for (const auto& [type, browser] : browsers)
    EXPECT_NE(std::string(ItemTypeName(type)).find(browser), std::string::npos) << type;
}

// Repairs through the item and then scans again, because a good repair must leave nothing for the
// next scan to find.
TEST_F(BrowserShortcutsTest, RepairLeavesTheBrowserWithoutArguments) {
  machine::MachineBuilder builder;
  XpWithBrowser(builder);
  const std::string path = kDesktop + "\\Internet Explorer.lnk";
  // The working directory is filled in so that the test can tell clearing the arguments from
  // writing a new shortcut with default fields.
  platform::ShellLink hijacked;
  hijacked.targetPath = kIe;
  hijacked.arguments = "http://evil.example/";
  hijacked.workingDirectory = "C:\\Program Files\\Internet Explorer";
  // Hidden and read-only, as hijackers leave them.
  builder.File(path, machine::SerializeShellLink(hijacked), platform::kFileAttributeReadonly |
                                                            platform::kFileAttributeHidden);
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult scan;
  module.ScanBrowser(scan.items, 1);
  ASSERT_EQ(scan.items.size(), 1u);
  EXPECT_EQ(Repair(module, scan.items[0]), 1);
  platform::ShellLink after;
  ASSERT_TRUE(LinkOnMachine(path, &after));
  // The target keeps the letter case it was stored with. This repair edits the arguments and does
  // not put the lower-case path in place of the target.
  EXPECT_EQ(after.targetPath, kIe);
  EXPECT_EQ(after.arguments, "");
  EXPECT_EQ(after.workingDirectory, hijacked.workingDirectory);
  // A second result object is used, so the emptiness check cannot be confused by the item already
  // repaired.
  FixScanResult again;
  module.ScanBrowser(again.items, 1);
  EXPECT_TRUE(again.items.empty());
}

// A shortcut the shell made carries more than its fields: the target's ID
// list and link information, the run-as-administrator flag, the target's facts,
// extra blocks such as the taskbar's property store. The repair takes out the
// arguments and nothing else.
TEST_F(BrowserShortcutsTest, RepairKeepsWhatTheShortcutHeldBesidesItsArguments) {
  using namespace machine::link_bytes;
  // The shortcut is assembled in the order of the file format: header, ID list, link information,
  // strings, extra blocks. The name comes directly before the arguments, so the arguments are one
  // unbroken piece between head and tail. Taking them out therefore leaves exactly head plus tail,
  // with one flag changed.
  const std::string head =
      Header(kHasIdList | kHasLinkInfo | kHasName | kHasArguments | kIsUnicode | kRunAsUser, 0, 3, 0x0649) +
      IdList({MyComputerItem(), DriveItem("C:\\"), FileEntryItem(true, "PROGRA~1", u"Program Files"),
              FileEntryItem(true, "INTERN~1", u"Internet Explorer"),
              FileEntryItem(false, "IEXPLORE.EXE", u"iexplore.exe")}) +
      LinkInfo(kIe, "") + UnicodeString(u"Internet Explorer");
  const std::string arguments = UnicodeString(u"http://evil.example/");
  const std::string tail = OtherBlock(0xA0000009, 0x40) /* property store */ +
                           OtherBlock(0xA0000003, 0x60) /* tracker */ + Terminal();
  const std::string path = kDesktop + "\\Internet Explorer.lnk";
  machine::MachineBuilder builder;
  XpWithBrowser(builder);
  // The read-only attribute makes the repair deal with a protected file here as well.
  builder.File(path, head + arguments + tail, platform::kFileAttributeReadonly);
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult scan;
  module.ScanBrowser(scan.items, 1);
  ASSERT_EQ(scan.items.size(), 1u);
  EXPECT_EQ(Repair(module, scan.items[0]), 1);

  std::string expected = head + tail;
  // The flags follow a 4-byte size and a 16-byte class id, so they begin at offset 20. They are
  // stored low byte first and the arguments bit lies in that low byte, so one byte is all that
  // changes. With the bit left on, a reader would take the first extra block for the argument
  // string.
  expected[20] = static_cast<char>(expected[20] & ~kHasArguments);
  std::string after;
  ASSERT_TRUE(FileOnMachine(path, &after));
  // Comparing whole files catches any lost, moved or rewritten block, which a comparison of parsed
  // fields would miss.
  EXPECT_EQ(after, expected);
}

// Class id of the My Computer icon. Its keys lie under the classes root, where a verb added to the
// icon shows up in its menu.
const char kComputer[] = "{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
// Subkeys of this machine key put icons on the desktop, and each subkey's name begins with the
// class id of its icon.
const char kNameSpace[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace";

// For "Web" this gives CLSID, the icon's id, then Shell\Web\Command. The command line is the
// default value of that key.
std::string ComputerVerb(const std::string& verb) {
  return std::string("CLSID\\") + kComputer + "\\Shell\\" + verb + "\\Command";
}

// A verb of its own is not enough for an item. The command has to hold something after the
// browser's path, which is what the next test adds.
TEST_F(BrowserShortcutsTest, ComputerIconVerbStartingTheBrowserBareIsClean) {
  machine::MachineBuilder builder;
  XpWithBrowser(builder);
  builder.String(kHkeyClassesRoot, ComputerVerb("Web"), "", kIe);
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult scan;
  EXPECT_EQ(module.ScanBrowser(scan.items, 1), 0);
  EXPECT_TRUE(scan.items.empty());
}

TEST_F(BrowserShortcutsTest, ComputerIconVerbWithAnAddressIsRebuiltFromTheStockValues) {
  machine::MachineBuilder builder;
  XpWithBrowser(builder);
  // The path is quoted, which decides where the reported data begins: the cut falls directly after
  // the path, so the closing quote stays with the address.
  builder.String(kHkeyClassesRoot, ComputerVerb("Web"), "", "\"" + kIe + "\" http://evil.example/");
  // A changed icon name, planted to show that the repair restores the stock values and does not
  // merely delete the verb.
  builder.String(kHkeyClassesRoot, std::string("CLSID\\") + kComputer, "", "Hacked");
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult scan;
  // An icon returns 1 and raises the flag even for the system browser, whereas a shortcut of the
  // same browser returns 0.
  EXPECT_EQ(module.ScanBrowser(scan.items, 1), 1);
  EXPECT_TRUE(module.IeLinks());
  ASSERT_EQ(scan.items.size(), 1u);
  const HIJACK_INFO* item = scan.items[0];
  EXPECT_EQ(Field(item->name), ItemTypeName(219));
  // What followed the browser path in the command.
  EXPECT_EQ(Field(item->data), "\" http://evil.example/");
  EXPECT_EQ(Field(item->text4), kIeLower);
  EXPECT_EQ(Field(item->backupPath), "已修改");
  // The item points at the icon's class key and not at the verb below it, since the repair
  // rebuilds the whole class.
  EXPECT_EQ(Field(item->keyPath), std::string("CLSID\\") + kComputer);
  // The detail lines are written before the record's backup and data are
  // set: they show the caption as the current value and no default.
  const std::vector<std::string> lines = {
      std::string("当前URL:") + kDesktopCaption, "默认URL:",
      std::string("注册表路径:HKCR\\CLSID\\") + kComputer, "注册表名称:(Default)",
      std::string("注册表值:") + kDesktopCaption};
  // The first two detail lines are not checked here, so line i of the list is compared with detail
  // i + 2, up to detail 6.
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(Field(item->details[2 + i]), lines[i]) << i;
  EXPECT_EQ(Field(item->description), kDesktopCaption);

  EXPECT_EQ(Repair(module, scan.items[0]), 1);
  // The foreign verb has to go entirely. The checks after it read stock values that were never
  // planted, so finding them proves that they were written.
  EXPECT_FALSE(KeyExists(kHkeyClassesRoot, ComputerVerb("Web")));
  const std::string classKey = std::string("CLSID\\") + kComputer;
  EXPECT_EQ(StoredText(kHkeyClassesRoot, classKey, ""), "我的电脑");
  EXPECT_EQ(StoredText(kHkeyClassesRoot, classKey + "\\InProcServer32", "ThreadingModel"), "Apartment");
  uint32_t attributes = 0;
  EXPECT_TRUE(ReadDword(kHkeyClassesRoot, classKey + "\\ShellFolder", "Attributes", &attributes));
  EXPECT_EQ(attributes, 2952790084u);
  // Only this icon's generation-15 rows: no Vista name, no other icon.
  EXPECT_FALSE(KeyExists(kHkeyClassesRoot, "CLSID\\{645FF040-5081-101B-9F08-00AA002F954E}"));
  // The browser's own desktop icon is shown again.
  uint32_t hidden = 1;
  EXPECT_TRUE(ReadDword(kHkeyCurrentUser,
                        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\HideDesktopIcons\\NewStartPanel",
                        "{871C5380-42A0-1069-A2EA-08002B30309D}", &hidden));
  EXPECT_EQ(hidden, 0u);
}

// Calls the icon table directly, with no scan or module, on a Windows 7 machine. The XP side of
// the same table is covered by the icon repair above.
TEST_F(BrowserShortcutsTest, StockRowsFollowTheWindowsGeneration) {
  machine::MachineBuilder builder;
  builder.Os(platform::kPlatformNt, 6, 1, 7600, "").UserName("Wei");
  machine::ScopedPlatform scoped(builder.Open());
  const uint32_t row = FindDesktopIconRow("{208D2C60-3AEA-1069-A2D7-08002B30309D}");
  // Row 0 is a valid row, so the lookup's result must not be tested as a truth value.
  ASSERT_EQ(row, 0u);
  RestoreStockIcon(kHkeyClassesRoot, row);
  const std::string network = "CLSID\\{208D2C60-3AEA-1069-A2D7-08002B30309D}";
  EXPECT_EQ(StoredText(kHkeyClassesRoot, network + "\\shell", ""), "none");
  std::string command;
  uint32_t type = 0;
  ASSERT_TRUE(Stored(kHkeyClassesRoot, network + "\\shell\\find\\command", "", &command, &type));
  // Written expanded, keeping the expandable type of the row.
  EXPECT_EQ(type, platform::kRegExpandSz);
  // Stored returns the raw bytes, which may include the terminating zero, so the text is cut
  // there. If there is none, find gives npos and substr keeps the whole string.
  EXPECT_EQ(command.substr(0, command.find('\0')), "C:\\WINDOWS\\Explorer.exe");
  // This is the icon's name on older Windows and must not be written on 6.1. An absent value reads
  // as another text and passes as well.
  EXPECT_NE(StoredText(kHkeyClassesRoot, network, ""), "网上邻居");
}

// An icon without stock values cannot be rebuilt, so its repair deletes both the class and the
// desktop entry that shows it.
TEST_F(BrowserShortcutsTest, NameSpaceEntryOfAnUnknownIconGoesWithItsEntry) {
  const std::string fake = "{11111111-2222-3333-4444-555555555555}";
  machine::MachineBuilder builder;
  XpWithBrowser(builder);
  // The entry's name has text after the class id. The scan must take the id alone to find the
  // class, while the repair needs the full name to remove the entry.
  builder.Key(kHkeyLocalMachine, std::string(kNameSpace) + "\\" + fake + " Web");
  builder.String(kHkeyClassesRoot, "CLSID\\" + fake + "\\Shell\\Open\\Command", "",
                 kIe + " http://evil.example/");
  // The browser's own icon is never an item of this scan.
  builder.Key(kHkeyLocalMachine, std::string(kNameSpace) + "\\{871C5380-42A0-1069-A2EA-08002B30309D}");
  builder.String(kHkeyClassesRoot, "CLSID\\{871C5380-42A0-1069-A2EA-08002B30309D}\\Shell\\Open\\Command", "",
                 kIe + " http://home.example/");
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult scan;
  module.ScanBrowser(scan.items, 1);
  ASSERT_EQ(scan.items.size(), 1u);
  // The path is not quoted here, so the data begins with the blank that follows it.
  EXPECT_EQ(Field(scan.items[0]->data), " http://evil.example/");
  EXPECT_EQ(Repair(module, scan.items[0]), 1);
  EXPECT_FALSE(KeyExists(kHkeyClassesRoot, "CLSID\\" + fake));
  EXPECT_FALSE(KeyExists(kHkeyLocalMachine, std::string(kNameSpace) + "\\" + fake + " Web"));
  EXPECT_TRUE(KeyExists(kHkeyLocalMachine, std::string(kNameSpace) + "\\{871C5380-42A0-1069-A2EA-08002B30309D}"));
}

// The maker's browser: its list entry is lower case like every other, and
// the repair puts its shortcut back on the desktop in place of Quick Launch.
TEST_F(BrowserShortcutsTest, IconOfTheMakersBrowserGetsItsDesktopShortcutBack) {
  const std::string lumio = "C:\\Program Files\\Lumio\\Lumio.exe";
  machine::MachineBuilder builder;
  XpWithBrowser(builder);
  // No file is planted on the desktop in this test, so the folder has to be made explicitly for
  // the repair to have a place for the new shortcut.
  builder.Folder(kDesktop);
  builder.String(kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Lumio.exe", "", lumio);
  // This Quick Launch shortcut carries an address too and can give an item of its own. The test
  // therefore picks the icon by its key path and not by its position in the list.
  builder.File(kQuickLaunch + "\\Lumio.lnk", LinkBytes(lumio, "http://evil.example/"));
  builder.String(kHkeyClassesRoot, ComputerVerb("Web"), "", lumio + " http://evil.example/");
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult scan;
  module.ScanBrowser(scan.items, 1);
  HIJACK_INFO* icon = nullptr;
  for (HIJACK_INFO* item : scan.items)
    if (Field(item->keyPath) == std::string("CLSID\\") + kComputer) icon = item;
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(Field(icon->name), ItemTypeName(218));
  EXPECT_EQ(Repair(module, icon), 1);
  // Repairing the icon's item alone moves the shortcut: the Quick Launch file is gone and a new
  // one lies on the desktop, with its target in lower case.
  EXPECT_FALSE(FileOnMachine(kQuickLaunch + "\\Lumio.lnk"));
  platform::ShellLink link;
  ASSERT_TRUE(LinkOnMachine(kDesktop + "\\Lumio.lnk", &link));
  EXPECT_EQ(link.targetPath, talvor::ToLower(lumio));
}

// The same icon looks different when a settings scan lists it. It carries the start-page group
// code in place of O28, and its description is the text after the browser's path, where
// ScanBrowser puts the caption.
TEST_F(BrowserShortcutsTest, SettingsScansListTheIconAsAStartPageItem) {
  machine::MachineBuilder builder;
  XpWithBrowser(builder);
  builder.String(kHkeyClassesRoot, ComputerVerb("Web"), "", kIe + " http://evil.example/");
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult scan;
  SelectiveScan(module, 0x1, &scan);
  std::vector<HIJACK_INFO*> icons;
  for (HIJACK_INFO* item : scan.items)
    if (Field(item->keyPath) == std::string("CLSID\\") + kComputer) icons.push_back(item);
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(Field(icons[0]->groupCode), ItemTypeCode(1));
  EXPECT_EQ(Field(icons[0]->description), " http://evil.example/");
}

// Bad input: nothing crashes, a broken shortcut is skipped and the scan goes on.
TEST_F(BrowserShortcutsTest, BrokenShortcutsAreSkipped) {
  const std::string good = LinkBytes(kIe, "http://evil.example/");
  machine::MachineBuilder builder;
  XpWithBrowser(builder);
  builder.File(kDesktop + "\\a-empty.lnk", "");
  // The fixed header takes 76 bytes, so a cut at 90 leaves the header whole and breaks off 14
  // bytes into what follows it.
  builder.File(kDesktop + "\\b-cut.lnk", good.substr(0, 90));
  std::string hostile = good;
  // Offset 0x4C is the first byte after the 76-byte header, where the size field of the link
  // information starts. Setting its two low bytes to FF makes it claim at least 65535 bytes.
  hostile[0x4C] = '\xFF';  // the link information claims far more bytes than there are
  hostile[0x4D] = '\xFF';
  builder.File(kDesktop + "\\c-hostile.lnk", hostile);
  builder.File(kDesktop + "\\d-text.lnk", "not a shortcut at all");
  // A shortcut whose browser is not there any more still carries the address.
  builder.File(kDesktop + "\\e-missing.lnk", LinkBytes("C:\\Gone\\iexplore.exe", "http://evil.example/"));
  builder.File(kDesktop + "\\f-good.lnk", good);
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult scan;
  module.ScanBrowser(scan.items, 1);
  std::vector<std::string> found;
  // Paths are collected in scan order and compared as a list, so this checks the order of the two
  // survivors as well as the four skipped files before them.
  for (HIJACK_INFO* item : scan.items) found.push_back(Field(item->details[4]));
  EXPECT_EQ(found, (std::vector<std::string>{"文件路径:" + ShortPath(kDesktop + "\\e-missing.lnk"),
                                             "文件路径:" + ShortPath(kDesktop + "\\f-good.lnk")}));
}

// A Start-menu folder that links back to itself and holds no shortcut: the
// walk ends, and the desktops after it are still scanned.
TEST_F(BrowserShortcutsTest, FolderLoopThroughALinkEndsTheWalk) {
  machine::MachineBuilder builder;
  XpWithBrowser(builder);
  builder.Folder(kStartMenu + "\\Programs\\Loop");
  builder.File(kDesktop + "\\IE.lnk", LinkBytes(kIe, "http://evil.example/"));
  // Build writes the machine to disk, which has to happen before links can be made inside it. The
  // links in turn must exist before Open hands the machine to the scan.
  const std::string dir = builder.Build();
  const std::string loop = dir + "/drive_c/Documents and Settings/Wei/Start Menu/Programs/Loop";
  // Relative link targets resolve from the folder that holds the link. Here "." leads back to Loop
  // itself, and ".." in the next link leads to Programs, one level higher, so both a self-loop and
  // a longer loop are covered.
  ASSERT_EQ(symlink(".", (loop + "/again").c_str()), 0);
  ASSERT_EQ(symlink("..", (loop + "/up").c_str()), 0);
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult scan;
  module.ScanBrowser(scan.items, 1);
  // The desktop shortcut is the only one planted, so finding it exactly once shows that the walk
  // came back and reported nothing twice.
  ASSERT_EQ(scan.items.size(), 1u);
  EXPECT_EQ(Field(scan.items[0]->details[4]), "文件路径:" + ShortPath(kDesktop + "\\IE.lnk"));
}

// The folder holds 10001 shortcuts and one of them carries an address. A limit on the number of
// files read could hide it, and its name sorts after all the others.
TEST_F(BrowserShortcutsTest, TenThousandShortcutsInOneFolder) {
  machine::MachineBuilder builder;
  XpWithBrowser(builder);
  const std::string clean = LinkBytes(kIe);
  for (int i = 0; i < 10000; ++i) builder.File(kDesktop + "\\link" + std::to_string(i) + ".lnk", clean);
  builder.File(kDesktop + "\\zz-hijacked.lnk", LinkBytes(kIe, "http://evil.example/"));
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult scan;
  module.ScanBrowser(scan.items, 1);
  ASSERT_EQ(scan.items.size(), 1u);
  EXPECT_EQ(Field(scan.items[0]->details[4]), "文件路径:" + ShortPath(kDesktop + "\\zz-hijacked.lnk"));
}

}  // namespace
}  // namespace talvor
