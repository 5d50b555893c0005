// URL prefixes, about pages, the logon notice, the user stylesheet and the
// cookie decisions: clean and hijacked values with the item each gives, its
// detail and report lines, and what the repair leaves.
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
using testing::MachineLine;
using testing::ReportLine;
using testing::Repair;
using testing::StoredText;

// The tests build machines holding a few registry values, open them as the platform in use, run a
// scan limited by a bit mask and check the items it returns. Prefixes, about pages and logon
// notices share one table, whose rows each run on a fresh machine; the stylesheet and the cookie
// sites have tests of their own. Settings and registry contents are in place before the scan, and
// an item's texts are checked before its repair changes the registry. A repair is judged by its
// return value and by reading the registry back.
const char kPrefixes[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\URL\\Prefixes";
const char kDefaultPrefix[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\URL\\DefaultPrefix";
const char kAbout[] = "SOFTWARE\\Microsoft\\Internet Explorer\\AboutURLs";
const char kWinlogon[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
const char kStyles[] = "Software\\Microsoft\\Internet Explorer\\Styles";
// Each site is a subkey named after it, and the number in the subkey's unnamed value is the
// decision for that site.
const char kHistory[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\P3P\\History";

// One row plants one text value under HKEY_LOCAL_MACHINE. In a clean row type is -1 and the loop
// moves on before it reads the expectations after it, so the null pointers there are never
// compared.
struct ValueCase {
  const char* label;
  // In this table 0x100 reaches the prefixes, 0x400 the about pages and 0x10 the logon notice. The
  // notice also needs extraScans: "Buy now" gives no item without it and item 136 with it.
  uint32_t mask;
  bool extraScans;
  const char* key;
  const char* value;
  const char* stored;
  int type;  // -1: no item
  int level;
  // An empty text means that the value still exists but was blanked; a deleted value would read
  // back as "<missing>".
  const char* repaired;
  std::vector<const char*> lines;  // details 2 onwards; "" for an empty line
  const char* report;              // after "<code> - <level name> - "; null: no line
  const char* machine;             // the whole upload line; null: no line
};

const std::vector<ValueCase>& ValueCases() {
  static const std::vector<ValueCase> kCases = {
      {"www prefix in other case", 0x100, false, kPrefixes, "www", "HTTP://", -1, 0, nullptr, {}, nullptr, nullptr},
      {"www prefix", 0x100, false, kPrefixes, "www", "http://go.evil.example/?u=", 100, 4, "http://",
       {"当前值:http://go.evil.example/?u=", "默认值:http://",
        "注册表路径:HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\URL\\Prefixes", "注册表名称:www",
        "注册表值:http://go.evil.example/?u="},
       "www Prefix: http://go.evil.example/?u=\r\n", "O13 - PREFIX:www|http://go.evil.example/?u=|\r\n"},
      {"default prefix", 0x100, false, kDefaultPrefix, "", "http://go.evil.example/?u=", 95, 4, "http://",
       {"当前值:http://go.evil.example/?u=", "默认值:http://",
        "注册表路径:HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\URL\\DefaultPrefix",
        "注册表名称:(Default)", "注册表值:http://go.evil.example/?u="},
       "Default Prefix: http://go.evil.example/?u=\r\n", "O13 - PREFIX:http|http://go.evil.example/?u=|\r\n"},
      {"ftp prefix", 0x100, false, kPrefixes, "ftp", "http://", 96, 4, "ftp://",
       {"当前值:http://", "默认值:ftp://"}, "ftp Prefix: http://\r\n", "O13 - PREFIX:ftp|http://|\r\n"},
      {"prefix not in bit 0x400", 0x400, false, kPrefixes, "www", "http://evil.example/", -1, 0, nullptr, {},
       nullptr, nullptr},
      {"stock error page", 0x400, false, kAbout, "NavigationCanceled", "RES://shdoclc.dll/navcancl.htm", -1, 0,
       nullptr, {}, nullptr, nullptr},
      {"about blank", 0x400, false, kAbout, "blank", "http://ads.example/blank.htm", 168, 3,
       "res://mshtml.dll/blank.htm",
       {"当前值:http://ads.example/blank.htm", "默认值:res://mshtml.dll/blank.htm",
        "注册表路径:HKLM\\SOFTWARE\\Microsoft\\Internet Explorer\\AboutURLs", ""},
       "ABOUT: blank - http://ads.example/blank.htm\r\n", "O25 - ABOUT:blank|http://ads.example/blank.htm|\r\n"},
      {"post page", 0x400, false, kAbout, "PostNotCached", "http://ads.example/", 174, 3,
       "res://mshtml.dll/repost.htm", {"当前值:http://ads.example/"}, "ABOUT: PostNotCached - http://ads.example/\r\n",
       "O25 - ABOUT:PostNotCached|http://ads.example/|\r\n"},
      {"notice without extra scans", 0x10, false, kWinlogon, "LegalNoticeCaption", "Buy now", -1, 0, nullptr, {},
       nullptr, nullptr},
      {"empty notice", 0x10, true, kWinlogon, "LegalNoticeText", "", -1, 0, nullptr, {}, nullptr, nullptr},
      {"notice caption", 0x10, true, kWinlogon, "LegalNoticeCaption", "Buy now", 136, 5, "",
       {"", "注册表路径:HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon",
        "注册表名称:LegalNoticeCaption", "注册表值:Buy now"},
       nullptr, nullptr},
      {"notice text", 0x10, true, kWinlogon, "LegalNoticeText", "Visit shop.example", 137, 5, "",
       {""}, nullptr, nullptr},
  };
  return kCases;
}

class SettingValuesTest : public ::testing::Test {
 protected:
  testing::FixSettingsGuard m_settings;
};

TEST_F(SettingValuesTest, ValuesGiveTheirItemLinesAndRepair) {
  for (const ValueCase& c : ValueCases()) {
    SCOPED_TRACE(c.label);
    // Written in every round, because all rows run inside one test and would otherwise inherit the
    // setting of the row before.
    Settings().extraBrowserScans = c.extraScans ? 1 : 0;
    machine::MachineBuilder builder;
    builder.String(kHkeyLocalMachine, c.key, c.value, c.stored);
    // Opened once the value is planted, and declared before the module, so the module is destroyed
    // first and the platform outlasts it. It ends with each round, also through continue.
    machine::ScopedPlatform scoped(builder.Open());
    CFixModule module;
    FixScanResult scan;
    testing::SelectiveScan(module, c.mask, &scan);
    if (c.type < 0) {
      EXPECT_TRUE(scan.items.empty());
      continue;
    }
    ASSERT_EQ(scan.items.size(), 1u);
    HIJACK_INFO* item = scan.items[0];
    EXPECT_EQ(std::string(Text(item->name)), ItemTypeName(c.type));
    EXPECT_EQ(std::string(Text(item->groupCode)), ItemTypeCode(c.type));
    EXPECT_EQ(item->level, c.level);
    EXPECT_EQ(std::string(Text(item->details[0])), std::string("名称:") + ItemTypeName(c.type));
    // A row may give fewer lines than the item has, and the rest stay unchecked. Five lines cover
    // details 2 to 6; a single "" covers only detail 2, which must then be empty.
    for (size_t i = 0; i < c.lines.size(); ++i)
      EXPECT_EQ(std::string(Text(item->details[2 + i])), c.lines[i]) << "line " << 2 + i;
    EXPECT_FALSE(IsEmpty(item->details[14]));
    // Searching backwards from position 0 can match only at the start, so the line has to begin
    // with this text and may end in any way.
    EXPECT_EQ(std::string(Text(item->details[15])).rfind("修复方式:如果您选择修复此项，我们将", 0), 0u);
    // The row holds only the tail of the line; the code and level name are put in front here. The
    // condition covers the whole sum, since adding a null report to a string would be undefined.
    EXPECT_EQ(ReportLine(module, item), c.report ? std::string(Text(item->groupCode)) + " - " +
                                                   GetLevelName(c.level) + " - " + c.report
                                             : std::string("<none>"));
    EXPECT_EQ(MachineLine(module, item), c.machine ? c.machine : "<none>");
    EXPECT_EQ(Repair(module, item), 1);
    EXPECT_EQ(StoredText(kHkeyLocalMachine, c.key, c.value), c.repaired);
  }
}

// The user has the switch and a stylesheet, the machine only the switch, so one scan shows both
// outcomes: type 120 at level 4 and type 119 at level 1.
TEST_F(SettingValuesTest, ASwitchedOnStylesheetIsAFindingWhoseRepairDeletesBothValues) {
  machine::MachineBuilder builder;
  builder.Dword(kHkeyCurrentUser, kStyles, "Use My Stylesheet", 1)
      .String(kHkeyCurrentUser, kStyles, "User Stylesheet", "C:\\evil\\ads.css")
      .Dword(kHkeyLocalMachine, kStyles, "Use My Stylesheet", 1);
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult scan;
  testing::SelectiveScan(module, 0x400, &scan);
  ASSERT_EQ(scan.items.size(), 2u);
  // Switched on without a stylesheet: listed as safe.
  const auto machineWide = scan.OfType(119);
  ASSERT_EQ(machineWide.size(), 1u);
  EXPECT_EQ(machineWide[0]->level, 1);
  const auto user = scan.OfType(120);
  ASSERT_EQ(user.size(), 1u);
  HIJACK_INFO* item = user[0];
  EXPECT_EQ(item->level, 4);
  EXPECT_EQ(std::string(Text(item->data)), "C:\\evil\\ads.css");
  EXPECT_EQ(std::string(Text(item->details[2])), "文件路径:C:\\evil\\ads.css");
  EXPECT_EQ(std::string(Text(item->details[3])), "注册表路径:HKCU\\Software\\Microsoft\\Internet Explorer\\Styles");
  EXPECT_EQ(std::string(Text(item->details[4])), "注册表名称:User Stylesheet");
  EXPECT_EQ(std::string(Text(item->details[5])), "注册表值:C:\\evil\\ads.css");
  EXPECT_EQ(ReportLine(module, item), std::string("O19 - ") + GetLevelName(4) + " - User stylesheet: C:\\evil\\ads.css\r\n");
  EXPECT_EQ(MachineLine(module, item), "O19 - STYLESHEET:C:\\evil\\ads.css|\r\n");
  EXPECT_EQ(Repair(module, item), 1);
  // The switch has to go too, although the item's lines name only the stylesheet value.
  EXPECT_EQ(StoredText(kHkeyCurrentUser, kStyles, "Use My Stylesheet"), "<missing>");
  EXPECT_EQ(StoredText(kHkeyCurrentUser, kStyles, "User Stylesheet"), "<missing>");
}

// The stylesheet path is present, so the 0 in the switch is what keeps it from being listed.
TEST_F(SettingValuesTest, AStylesheetThatIsSwitchedOffIsClean) {
  machine::MachineBuilder builder;
  builder.Dword(kHkeyCurrentUser, kStyles, "Use My Stylesheet", 0)
      .String(kHkeyCurrentUser, kStyles, "User Stylesheet", "C:\\mine.css");
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult scan;
  testing::SelectiveScan(module, 0x400, &scan);
  EXPECT_TRUE(scan.items.empty());
}

// For the user's sites, 1 gives a "Trusted Cookies" item at level 3 and 5 a "Restricted Cookies"
// item at level 1. Neither 2 nor a key without a value gives an item, so five planted sites leave
// three items.
TEST_F(SettingValuesTest, AcceptedAndBlockedCookieSitesAndTheirRepair) {
  const std::string userSites = std::string(kHistory);
  machine::MachineBuilder builder;
  builder.Dword(kHkeyCurrentUser, userSites + "\\tracker.example", "", 1)
      .Dword(kHkeyCurrentUser, userSites + "\\blocked.example", "", 5)
      .Dword(kHkeyCurrentUser, userSites + "\\asked.example", "", 2)
      .Key(kHkeyCurrentUser, userSites + "\\novalue.example")
      .Dword(kHkeyLocalMachine, userSites + "\\machine.example", "", 1);
  machine::ScopedPlatform scoped(builder.Open());
  CFixModule module;
  FixScanResult scan;
  testing::SelectiveScan(module, 0x400, &scan);
  ASSERT_EQ(scan.items.size(), 3u);
  // The machine's sites come first.
  EXPECT_EQ(std::string(Text(scan.items[0]->name)), "machine.example");
  EXPECT_EQ(std::string(Text(scan.items[0]->groupCode)), "O24");
  // The items do not follow the planting order: blocked.example was planted after tracker.example
  // but comes before it.
  HIJACK_INFO* blocked = scan.items[1];
  EXPECT_EQ(std::string(Text(blocked->name)), "blocked.example");
  EXPECT_EQ(blocked->level, 1);
  EXPECT_EQ(std::string(Text(blocked->description)), "Restricted Cookies");
  HIJACK_INFO* tracker = scan.items[2];
  EXPECT_EQ(std::string(Text(tracker->name)), "tracker.example");
  EXPECT_EQ(tracker->level, 3);
  EXPECT_EQ(std::string(Text(tracker->details[0])), "名称:tracker.example");
  EXPECT_EQ(std::string(Text(tracker->details[2])), "描述:Trusted Cookies");
  EXPECT_EQ(std::string(Text(tracker->details[3])), "注册表路径:HKCU\\" + userSites + "\\tracker.example");
  EXPECT_EQ(std::string(Text(tracker->details[15])), "修复方式:如果您选择修复此项，我们将删除此项");
  // The cookie group has no report or upload line.
  EXPECT_EQ(ReportLine(module, tracker), "<none>");
  EXPECT_EQ(MachineLine(module, tracker), "<none>");
  // This repair removes the site's whole key, not just its value, and must leave the neighbouring
  // site's key alone.
  EXPECT_EQ(Repair(module, tracker), 1);
  EXPECT_FALSE(KeyExists(kHkeyCurrentUser, userSites + "\\tracker.example"));
  EXPECT_TRUE(KeyExists(kHkeyCurrentUser, userSites + "\\blocked.example"));
}

}  // namespace
}  // namespace talvor
