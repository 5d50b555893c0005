// Protocol commands and icons, the view-source editor and the file
// associations: clean and hijacked values with the item each gives, its lines
// and report lines, and what the repair writes back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/hijack_record.h"
#include "engine/item_types.h"
#include "engine/vocabulary.h"
#include "system/paths.h"
#include "system/registry.h"
#include "tests/browser/settings/fix_test_support.h"

namespace talvor {
namespace {

using platform::kHkeyClassesRoot;
using platform::kHkeyLocalMachine;
using testing::FixScanResult;
using testing::Repair;
using testing::StoredText;

// Commands, icons and file classes are planted under HKEY_CLASSES_ROOT, scanned with bit 0x40, and
// checked for the items they give and the values a repair writes. A table handles the cases with
// one value; further tests cover the output lines, the view-source editor, Windows 7, and machines
// without the system browser or the URL library. Those two files matter because stock commands and
// icons are made from their paths, so they are planted before the machine is opened.
const char kBrowser[] = "C:\\Program Files\\Internet Explorer\\iexplore.exe";
// Repairs are compared exactly, so the lower case matters: a stock command in mixed case passes
// the scan, but the repair writes the browser's path in lower case and in quotes.
const char kNoHome[] = "\"c:\\program files\\internet explorer\\iexplore.exe\" -nohome";
const char kUrlDll[] = "C:\\WINDOWS\\system32\\url.dll";
const char kHomeCommand[] = "CLSID\\{871C5380-42A0-1069-A2EA-08002B30309D}\\shell\\OpenHomePage\\Command";
// The editor's command is in the unnamed value of the subkey Editor Name; this parent is the key
// that the repair deletes.
const char kViewSource[] = "Software\\Microsoft\\Internet Explorer\\View Source Editor";

struct CommandCase {
  const char* label;
  const char* key;  // under HKEY_CLASSES_ROOT
  const char* stored;
  int type;  // -1: no item
  const char* repaired;
};

// What passes as stock depends on the place: ftp may use the unquoted browser path with %1, and
// the maker's browser is accepted for https and as the class of .html. An icon is a file and an
// index, so "c:\evil.dll,3" for http goes back to url.dll with index 0, while the page icon goes
// back to the browser with index 1.
const CommandCase kCommandCases[] = {
    {"stock http command", "http\\shell\\open\\command",
     "\"C:\\Program Files\\Internet Explorer\\iexplore.exe\" -nohome", -1, nullptr},
    {"http command", "http\\shell\\open\\command", "c:\\evil.exe %1", 128, kNoHome},
    {"maker's browser", "https\\shell\\open\\command", "\"C:\\Program Files\\Lumio\\LUMIO.EXE\" %1", -1, nullptr},
    {"https command", "https\\shell\\open\\command", "c:\\evil.exe %1", 130, kNoHome},
    {"ftp with the address", "ftp\\shell\\open\\command", "C:\\Program Files\\Internet Explorer\\iexplore.exe %1",
     -1, nullptr},
    {"ftp command", "ftp\\shell\\open\\command", "c:\\evil.exe", 129, kNoHome},
    {"htmlfile command", "htmlfile\\shell\\open\\command", "c:\\evil.exe -page", 131, kNoHome},
    {"stock http icon", "http\\DefaultIcon", "c:\\windows\\system32\\url.dll,0", -1, nullptr},
    {"http icon", "http\\DefaultIcon", "c:\\evil.dll,3", 132, "C:\\WINDOWS\\system32\\url.dll,0"},
    {"https icon", "https\\DefaultIcon", "c:\\evil.dll,3", 134, "C:\\WINDOWS\\system32\\url.dll,0"},
    {"page icon", "htmlfile\\DefaultIcon", "c:\\evil.dll,1", 135,
     "c:\\program files\\internet explorer\\iexplore.exe,1"},
    {"desktop icon home command", kHomeCommand, "c:\\evil.exe http://evil.example/", 194,
     "\"c:\\program files\\internet explorer\\iexplore.exe\""},
    {"exe association stock", "exefile\\shell\\open\\command", "\"%1\" %*", -1, nullptr},
    {"exe association", "exefile\\shell\\open\\command", "c:\\evil.exe \"%1\" %*", 141, "\"%1\" %*"},
    {"screen saver in other case", "scrfile\\shell\\open\\command", "\"%1\" /s", -1, nullptr},
    {"screen saver", "scrfile\\shell\\open\\command", "c:\\evil.exe \"%1\"", 145, "\"%1\" /S"},
    {"registry file", "regfile\\shell\\open\\command", "c:\\evil.exe \"%1\"", 146, "regedit.exe \"%1\""},
    {"help file stock", "hlpfile\\shell\\open\\command", "C:\\WINDOWS\\System32\\WINHLP32.EXE %1", -1, nullptr},
    {"help file", "hlpfile\\shell\\open\\command", "c:\\evil.exe %1", 148, "C:\\WINDOWS\\system32\\winhlp32.exe %1"},
    {"hta file", "htafile\\shell\\open\\command", "c:\\evil.exe %1", 167,
     "C:\\WINDOWS\\system32\\mshta.exe \"%1\" %*"},
    {"page class stock", ".htm", "htmlfile", -1, nullptr},
    {"page class of the maker's browser", ".html", "LUMIOURL", -1, nullptr},
    {"page class", ".html", "evilpage", 150, "htmlfile"},
};

// The stock classes of the checked extensions, a browser and the URL library.
void PlantStock(machine::MachineBuilder& builder) {
  builder.File(kBrowser, "MZ").File(kUrlDll, "MZ");
  // Only the first pair spells out its type, and the others are converted to it. The .reg
  // extension gets the class evilreg here, while the registry file row plants its command under
  // regfile and still expects an item.
  for (auto [extension, fileClass] : {std::pair<const char*, const char*>{".exe", "exefile"},
                                      {".scr", "scrfile"}, {".reg", "evilreg"}, {".hlp", "hlpfile"},
                                      {".hta", "htafile"}})
    builder.String(kHkeyClassesRoot, extension, "", fileClass);
}

class ShellCommandsTest : public ::testing::Test {
 protected:
  testing::FixSettingsGuard m_settings;
};

TEST_F(ShellCommandsTest, CommandsGiveTheirItemAndTheRepairWritesTheStockOne) {
  for (const CommandCase& c : kCommandCases) {
    SCOPED_TRACE(c.label);
    machine::MachineBuilder builder;
    PlantStock(builder);
    // No row uses one of the extensions planted above as its key, so this adds a value and
    // replaces none.
    builder.String(kHkeyClassesRoot, c.key, "", c.stored);
    machine::ScopedPlatform scoped(builder.Open());
    CFixModule module;
    FixScanResult scan;
    testing::SelectiveScan(module, 0x40, &scan);
    if (c.type < 0) {
      // The message is evaluated only when the check fails, so at(0) does not run on the empty
      // list of a passing row.
      EXPECT_TRUE(scan.items.empty()) << Text(scan.items.at(0)->name);
      continue;
    }
    ASSERT_EQ(scan.items.size(), 1u);
    HIJACK_INFO* item = scan.items[0];
    EXPECT_EQ(std::string(Text(item->name)), ItemTypeName(c.type));
    EXPECT_EQ(std::string(Text(item->groupCode)), ItemTypeCode(c.type));
    EXPECT_EQ(item->level, 3);
    EXPECT_EQ(std::string(Text(item->data)), c.stored);
    // The label speaks of a file path, but the line carries the whole stored command, arguments
    // included.
    EXPECT_EQ(std::string(Text(item->details[2])), std::string("文件路径:") + c.stored);
    EXPECT_EQ(std::string(Text(item->details[3])), std::string("注册表路径:HKCR\\") + c.key);
    EXPECT_EQ(std::string(Text(item->details[4])), "注册表名称:(Default)");
    EXPECT_EQ(std::string(Text(item->details[5])), std::string("注册表值:") + c.stored);
    EXPECT_EQ(std::string(Text(item->details[15])), "修复方式:如果您选择修复此项，我们将此项恢复为默认值");
    EXPECT_EQ(Repair(module, item), 1);
    EXPECT_EQ(StoredText(kHkeyClassesRoot, c.key, ""), c.repaired);
  }
}

// The two items differ in their key path: the protocol command has the full path with its root,
// the file association just the extension. Both output lines print that path as it is.
TEST_F(ShellCommandsTest, ReportLinesNameThePlaceAndTheCommand) {
  machine::MachineBuilder builder;
  PlantStock(builder);
  builder.String(kHkeyClassesRoot, "http\\shell\\open\\command", "", "c:\\evil.exe %1")
      .String(kHkeyClassesRoot, "exefile\\shell\\open\\command", "", "c:\\evil.exe \"%1\" %*");
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult scan;
  testing::SelectiveScan(module, 0x40, &scan);
  ASSERT_EQ(scan.items.size(), 2u);
  char buffer[1024];
  std::string line;
  HIJACK_INFO* protocol = scan.OfType(128).at(0);
  EXPECT_EQ(std::string(Text(protocol->keyPath)), "HKCR\\http\\shell\\open\\command");
  // The buffer starts uninitialised, so the result must be checked with a hard stop before the
  // text is read.
  ASSERT_EQ(module.WriteReportLine(protocol, buffer, sizeof buffer), 1);
  EXPECT_EQ(std::string(buffer), std::string("O21 - ") + GetLevelName(3) +
                                     " - Protocol Icons: HKCR\\http\\shell\\open\\command - c:\\evil.exe %1\r\n");
  ASSERT_EQ(module.WriteMachineLine(protocol, &line), 1);
  EXPECT_EQ(line, "O21 - PTLOICON:HKCR\\http\\shell\\open\\command|c:\\evil.exe %1|||0|\r\n");
  HIJACK_INFO* association = scan.OfType(141).at(0);
  // The command was planted under exefile; the item names the extension that PlantStock ties to
  // that class.
  EXPECT_EQ(std::string(Text(association->keyPath)), ".exe");
  ASSERT_EQ(module.WriteReportLine(association, buffer, sizeof buffer), 1);
  EXPECT_EQ(std::string(buffer), std::string("O22 - ") + GetLevelName(3) +
                                     " - Filename Extention: .exe - c:\\evil.exe \"%1\" %*\r\n");
  // Emptied first, so the next comparison holds whether the writer replaces the text or adds to
  // it.
  line.clear();
  ASSERT_EQ(module.WriteMachineLine(association, &line), 1);
  EXPECT_EQ(line, "O22 - FILEEXT:.exe|c:\\evil.exe \"%1\" %*|||0|\r\n");
}

TEST_F(ShellCommandsTest, TheViewSourceEditorIsAKeyFindingWhoseRepairDeletesIt) {
  machine::MachineBuilder builder;
  PlantStock(builder);
  builder.String(kHkeyLocalMachine, std::string(kViewSource) + "\\Editor Name", "", "  C:\\Tools\\editor.exe  ");
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult scan;
  testing::SelectiveScan(module, 0x40, &scan);
  ASSERT_EQ(scan.items.size(), 1u);
  HIJACK_INFO* item = scan.items[0];
  EXPECT_EQ(std::string(Text(item->name)), ItemTypeName(165));
  EXPECT_EQ(std::string(Text(item->keyPath)), std::string(kViewSource) + "\\Editor Name");
  EXPECT_EQ(std::string(Text(item->data)), "C:\\Tools\\editor.exe");
  EXPECT_EQ(std::string(Text(item->details[2])), "文件路径:C:\\Tools\\editor.exe");
  EXPECT_EQ(std::string(Text(item->details[3])), std::string("注册表路径:HKLM\\") + kViewSource);
  EXPECT_EQ(Repair(module, item), 1);
  // Checked on the parent, so a repair that deleted only the Editor Name subkey would fail here.
  EXPECT_FALSE(KeyExists(kHkeyLocalMachine, kViewSource));
}

TEST_F(ShellCommandsTest, OnWindows7TheDesktopIconHomeCommandIsNotChecked) {
  machine::MachineBuilder builder;
  PlantStock(builder);
  // Version 6.1 is Windows 7. A foreign command in this key gives item 194 in the table, so here
  // the system version is what keeps the scan silent.
  builder.Os(2, 6, 1, 7601, "Service Pack 1").String(kHkeyClassesRoot, kHomeCommand, "", "c:\\evil.exe");
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult scan;
  testing::SelectiveScan(module, 0x40, &scan);
  EXPECT_TRUE(scan.items.empty());
}

// Without the system browser the stock commands name no program: the
// commands are still listed against them, the page icon is not checked, and
// a repair that would write a command without a program is refused.
TEST_F(ShellCommandsTest, WithoutTheSystemBrowserCommandsAreListedButNotOverwritten) {
  machine::MachineBuilder builder;
  // PlantStock is not used, because it would add the browser.
  builder.File(kUrlDll, "MZ")
      .String(kHkeyClassesRoot, "http\\shell\\open\\command", "", "c:\\other\\browser.exe %1")
      .String(kHkeyClassesRoot, "htmlfile\\DefaultIcon", "", "c:\\other\\browser.exe,1")
      .String(kHkeyClassesRoot, kHomeCommand, "", "c:\\other\\browser.exe")
      .String(kHkeyClassesRoot, "ftp\\DefaultIcon", "", "c:\\other\\browser.exe,0");
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult scan;
  testing::SelectiveScan(module, 0x40, &scan);
  std::vector<std::string> names;
  for (HIJACK_INFO* item : scan.items) names.push_back(Text(item->name));
  // Four values were planted and three items are expected, in this order: http command, home
  // command, ftp icon. The page icon is absent.
  EXPECT_EQ(names, (std::vector<std::string>{ItemTypeName(128), ItemTypeName(194), ItemTypeName(133)}));
  HIJACK_INFO* http = scan.OfType(128).at(0);
  EXPECT_EQ(http->level, 3);
  // The stock command is the quoted program followed by -nohome, so an empty program leaves just
  // the two quotes in front.
  EXPECT_EQ(std::string(Text(http->backupPath)), "\"\" -nohome");
  EXPECT_EQ(std::string(Text(scan.OfType(194).at(0)->backupPath)), "\"\"");
  EXPECT_EQ(Repair(module, http), 0);
  EXPECT_EQ(StoredText(kHkeyClassesRoot, "http\\shell\\open\\command", ""), "c:\\other\\browser.exe %1");
  EXPECT_EQ(Repair(module, scan.OfType(194).at(0)), 0);
  EXPECT_EQ(StoredText(kHkeyClassesRoot, kHomeCommand, ""), "c:\\other\\browser.exe");
  // Refusal is decided for each item: this icon needs only the URL library, which is present, so
  // its repair goes through.
  EXPECT_EQ(Repair(module, scan.OfType(133).at(0)), 1);
  EXPECT_EQ(StoredText(kHkeyClassesRoot, "ftp\\DefaultIcon", ""), "C:\\WINDOWS\\system32\\url.dll,0");
}

TEST_F(ShellCommandsTest, WithoutTheUrlLibraryItsIconsAreNotChecked) {
  machine::MachineBuilder builder;
  // The same icon value gives item 132 in the table, where url.dll exists. A missing library
  // silences the icon check, whereas a missing browser still lets commands be listed.
  builder.File(kBrowser, "MZ").String(kHkeyClassesRoot, "http\\DefaultIcon", "", "c:\\evil.dll,3");
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult scan;
  testing::SelectiveScan(module, 0x40, &scan);
  EXPECT_TRUE(scan.items.empty());
}

}  // namespace
}  // namespace talvor
