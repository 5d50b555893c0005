// The finding classes: when each counts as a finding, and what its repair
// leaves in the registry, the files and the repair log.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/hijack_record.h"
#include "scanners/browser/settings/findings.h"
#include "system/registry.h"
#include "tests/browser/settings/fix_test_support.h"

namespace talvor {
namespace {

using platform::kHkeyCurrentUser;
using platform::kHkeyLocalMachine;
using testing::Dword;
using testing::FileOnMachine;
using testing::RepairLogText;
using testing::Stored;
using testing::StoredText;

const char kKey[] = "Software\\Test\\Settings";

// Runs Fix inside a repair-log batch, as the engine does.
int FixLogged(CHijackItem& finding) {
  // Begin and End bracket the repair, and the tests read the log after End. The result waits in a
  // local so that End also runs when Fix returns 0.
  RepairLog().Begin();
  const int result = finding.Fix();
  RepairLog().End();
  return result;
}

class FindingsTest : public ::testing::Test {
 protected:
  // Puts the built machine in place as the platform in use. Call it after the last builder call
  // and before creating a finding, because a finding reads the registry or the files while it is
  // created: the tests check m_level straight afterwards, without calling Finalize.
  void Open() { m_platform = std::make_unique<machine::ScopedPlatform>(m_builder.Open()); }
  machine::MachineBuilder m_builder;
  // Keeps the machine in use until the test ends. Being declared after the builder, it is
  // destroyed before it.
  std::unique_ptr<machine::ScopedPlatform> m_platform;
};

TEST_F(FindingsTest, StringAgainstDefaultIsCleanWhenEqualIgnoringCaseOrUnderSysWow64) {
  // Level 0 means no finding; a finding takes the level given as the second argument, here 3. The
  // SysWOW64 row differs from about:blank and is still accepted because of its folder.
  struct Case {
    const char* stored;  // null: no value
    int32_t level;
  } cases[] = {
      {nullptr, 0},
      {"About:Blank", 0},
      {"C:\\Windows\\SysWOW64\\other.htm", 0},
      {"http://evil.example/", 3},
  };
  for (const Case& c : cases) {
    // Each row gets its own builder and platform, so a value stored for one row can't be read by
    // the next. The fixture's builder stays unused here.
    machine::MachineBuilder builder;
    if (c.stored) builder.String(kHkeyLocalMachine, kKey, "Start Page", c.stored);
    machine::ScopedPlatform scoped(builder.Open());
    auto finding = CRegValueFinding::StringDefault(1, 3, kHkeyLocalMachine, kKey, "Start Page", "about:blank");
    EXPECT_EQ(finding->m_level, c.level) << (c.stored ? c.stored : "(none)");
    DestroyRecord(finding->m_info);
  }
}

TEST_F(FindingsTest, StringAgainstDefaultRepairWritesTheDefaultAndLogsTheOldText) {
  m_builder.String(kHkeyLocalMachine, kKey, "Start Page", "http://evil.example/");
  Open();
  auto finding = CRegValueFinding::StringDefault(1, 3, kHkeyLocalMachine, kKey, "Start Page", "about:blank");
  // Finalize fills the text fields of the record that are compared below. The level and the repair
  // don't depend on it, as other tests use both without this call.
  finding->Finalize();
  // The record fields carry other things than their names suggest: data gets root and key, keyPath
  // the value name, and backupPath the default that the repair will write.
  EXPECT_EQ(std::string(Text(finding->m_info->data)), std::string("HKLM\\") + kKey);
  EXPECT_EQ(std::string(Text(finding->m_info->keyPath)), "Start Page");
  EXPECT_EQ(std::string(Text(finding->m_info->backupPath)), "about:blank");
  EXPECT_EQ(FixLogged(*finding), 1);
  EXPECT_EQ(StoredText(kHkeyLocalMachine, kKey, "Start Page"), "about:blank");
  // The log keeps the replaced text in its second bracket, so the old start page can still be read
  // there after the registry holds about:blank.
  EXPECT_NE(RepairLogText().find(std::string("Reg:SelValue: HKEY_LOCAL_MACHINE\\") + kKey +
                                 " [Start Page][http://evil.example/]\r\n"),
            std::string::npos);
  DestroyRecord(finding->m_info);
}

TEST_F(FindingsTest, DeleteFindingsAreFindingsWhenPresentAndTheirRepairDeletes) {
  m_builder.String(kHkeyCurrentUser, kKey, "Local Page", "c:\\x.htm")
      .Dword(kHkeyCurrentUser, kKey, "Zero", 0)
      .Dword(kHkeyCurrentUser, kKey, "One", 1);
  Open();
  auto text = CRegValueFinding::StringDelete(13, 3, kHkeyCurrentUser, kKey, "Local Page");
  auto missing = CRegValueFinding::StringDelete(13, 3, kHkeyCurrentUser, kKey, "Absent");
  // The flag decides whether a stored 0 counts. With true, Zero gives level 0; with false, the
  // same value gives level 4. A stored 1 is a finding with the flag set.
  auto zero = CRegValueFinding::DwordDelete(68, 4, true, kHkeyCurrentUser, kKey, "Zero");
  auto zeroCounts = CRegValueFinding::DwordDelete(68, 4, false, kHkeyCurrentUser, kKey, "Zero");
  auto one = CRegValueFinding::DwordDelete(68, 4, true, kHkeyCurrentUser, kKey, "One");
  EXPECT_EQ(text->m_level, 3);
  EXPECT_EQ(missing->m_level, 0);
  EXPECT_EQ(zero->m_level, 0);
  EXPECT_EQ(zeroCounts->m_level, 4);
  EXPECT_EQ(one->m_level, 4);
  // Two of the five findings are repaired. Zero has to survive although zeroCounts rates it as a
  // finding, since a value is deleted by Fix and not by creating the finding.
  EXPECT_EQ(FixLogged(*text), 1);
  EXPECT_EQ(FixLogged(*one), 1);
  std::string bytes;
  EXPECT_FALSE(Stored(kHkeyCurrentUser, kKey, "Local Page", &bytes));
  EXPECT_FALSE(Stored(kHkeyCurrentUser, kKey, "One", &bytes));
  EXPECT_TRUE(Stored(kHkeyCurrentUser, kKey, "Zero", &bytes));
  const std::string log = RepairLogText();
  EXPECT_NE(log.find(std::string("Reg:DelValue: HKEY_CURRENT_USER\\") + kKey + " [Local Page][c:\\x.htm]"),
            std::string::npos);
  // For a number the log line ends right after the value name, while a deleted string is logged
  // with its old text in a second bracket.
  EXPECT_NE(log.find(std::string("Reg:DelValue: HKEY_CURRENT_USER\\") + kKey + " [One]\r\n"), std::string::npos);
  // A value that is already gone cannot be repaired again.
  EXPECT_EQ(FixLogged(*text), 0);
  for (auto* f : {text.get(), missing.get(), zero.get(), zeroCounts.get(), one.get()}) DestroyRecord(f->m_info);
}

TEST_F(FindingsTest, DwordAgainstDefaultRepairWritesTheDefault) {
  m_builder.Dword(kHkeyLocalMachine, kKey, "Start_ShowControlPanel", 0).Dword(kHkeyLocalMachine, kKey, "Same", 1);
  Open();
  // The last argument is the default. A stored 0 against default 1 gives level 3, and a stored 1
  // against 1 gives level 0.
  auto differs = CRegValueFinding::DwordDefault(77, 3, kHkeyLocalMachine, kKey, "Start_ShowControlPanel", 1);
  auto same = CRegValueFinding::DwordDefault(77, 3, kHkeyLocalMachine, kKey, "Same", 1);
  EXPECT_EQ(differs->m_level, 3);
  EXPECT_EQ(same->m_level, 0);
  EXPECT_EQ(FixLogged(*differs), 1);
  std::string bytes;
  ASSERT_TRUE(Stored(kHkeyLocalMachine, kKey, "Start_ShowControlPanel", &bytes));
  // Stored returns raw bytes, so the expected number is turned into its four bytes as they lie in
  // memory.
  EXPECT_EQ(bytes, Dword(1));
  DestroyRecord(differs->m_info);
  DestroyRecord(same->m_info);
}

TEST_F(FindingsTest, MultiStringPartsAreJoinedWhileTheyFit) {
  // Each part costs its length plus one separator. The third would add 21 bytes to the 252 already
  // joined, making 273, so it is left out whole and not cut to fit.
  const std::string a(150, 'a'), b(100, 'b'), c(20, 'c');
  // The explicit length 9 is needed: 3 + 1 + 3 + 1 + 1 bytes with the embedded nulls. Without it
  // the string would end at the first null and hold just "one".
  m_builder.Value(kHkeyCurrentUser, kKey, "Short", platform::kRegMultiSz, std::string("one\0two\0\0", 9))
      .Value(kHkeyCurrentUser, kKey, "Long", platform::kRegMultiSz, a + '\0' + b + '\0' + c + '\0' + '\0');
  Open();
  auto shortOne = CRegValueFinding::StringDefault(199, 3, kHkeyCurrentUser, kKey, "Short", "");
  auto longOne = CRegValueFinding::StringDefault(199, 3, kHkeyCurrentUser, kKey, "Long", "");
  // A space follows each part, the last one included, hence the trailing space. With an empty
  // default, this non-empty text is a finding.
  EXPECT_EQ(std::string(shortOne->m_value), "one two ");
  EXPECT_EQ(shortOne->m_level, 3);
  // 151 + 101 = 252 fits; adding the third part would reach 260 bytes.
  EXPECT_EQ(std::string(longOne->m_value), a + " " + b + " ");
  EXPECT_EQ(FixLogged(*shortOne), 1);
  EXPECT_EQ(StoredText(kHkeyCurrentUser, kKey, "Short"), "");
  DestroyRecord(shortOne->m_info);
  DestroyRecord(longOne->m_info);
}

TEST_F(FindingsTest, KeyFindingRepairDeletesTheKeyWithItsSubkeys) {
  // Restrictions has no value of its own and exists as the parent of Deeper, so the repair has to
  // remove a key that still has a subkey.
  m_builder.String(kHkeyCurrentUser, std::string(kKey) + "\\Restrictions\\Deeper", "x", "1")
      .Key(kHkeyCurrentUser, std::string(kKey) + "\\Empty");
  Open();
  CRegKeyFinding present(82, 4, kHkeyCurrentUser, std::string(kKey) + "\\Restrictions");
  // A key without values or subkeys is a finding too: what counts is that the key exists, not what
  // it holds.
  CRegKeyFinding empty(82, 4, kHkeyCurrentUser, std::string(kKey) + "\\Empty");
  CRegKeyFinding absent(82, 4, kHkeyCurrentUser, std::string(kKey) + "\\Absent");
  EXPECT_EQ(present.m_level, 4);
  EXPECT_EQ(empty.m_level, 4);
  EXPECT_EQ(absent.m_level, 0);
  present.Finalize();
  // For a key finding keyPath holds the key path without its root, whereas a value finding puts
  // the value name there.
  EXPECT_EQ(std::string(Text(present.m_info->keyPath)), std::string(kKey) + "\\Restrictions");
  EXPECT_EQ(FixLogged(present), 1);
  EXPECT_FALSE(KeyExists(kHkeyCurrentUser, std::string(kKey) + "\\Restrictions"));
  EXPECT_NE(RepairLogText().find(std::string("Reg:DelKey: HKEY_CURRENT_USER\\") + kKey + "\\Restrictions"),
            std::string::npos);
  for (auto* f : {&present, &empty, &absent}) DestroyRecord(f->m_info);
}

TEST_F(FindingsTest, SwitchFindingLevelsAndRepairs) {
  const char kInet[] = "Software\\Inet";
  const char kWizard[] = "Software\\Wizard";
  m_builder.Dword(kHkeyCurrentUser, kInet, "ProxyEnable", 1)
      .String(kHkeyCurrentUser, kInet, "ProxyServer", "10.1.1.1:8080")
      .Dword(kHkeyLocalMachine, kWizard, "Completed", 0)
      .String(kHkeyLocalMachine, kWizard, "Shellnext", "http://evil.example/")
      .Dword(kHkeyCurrentUser, kWizard, "Completed", 0);
  Open();
  // The proxy findings take the address of this string, so it is declared before them and outlives
  // them.
  const std::string empty;
  // The first number after the value name is the stored value that counts as on. ProxyEnable is 1,
  // so this finding, built with 1, gets its level, while the one built with 0 below reads the same
  // value and gets 0.
  CRegSwitchFinding proxy(27, 3, kHkeyCurrentUser, kInet, "ProxyEnable", 1, 1, kHkeyCurrentUser, kInet,
                          "ProxyServer", &empty);
  CRegSwitchFinding wizard(28, 3, kHkeyLocalMachine, kWizard, "Completed", 0, 0, kHkeyLocalMachine, kWizard,
                           "Shellnext", nullptr);
  // The switch is on but the string it turns on is missing.
  CRegSwitchFinding noString(29, 3, kHkeyCurrentUser, kWizard, "Completed", 0, 0, kHkeyCurrentUser, kWizard,
                             "Shellnext", nullptr);
  // The switch is off.
  CRegSwitchFinding off(29, 3, kHkeyCurrentUser, kInet, "ProxyEnable", 0, 1, kHkeyCurrentUser, kInet,
                        "ProxyServer", &empty);
  EXPECT_EQ(proxy.m_level, 3);
  EXPECT_EQ(wizard.m_level, 3);
  // A switch that is on without its string is rated 1, not the level 3 it was given, so it stays
  // apart from both a full finding and none.
  EXPECT_EQ(noString.m_level, 1);
  EXPECT_EQ(off.m_level, 0);
  // The value shown is the string that the switch turns on, not the number of the switch itself.
  EXPECT_EQ(std::string(proxy.m_value), "10.1.1.1:8080");

  // Here the repair writes: the switch goes from 1 to 0 and the server text becomes empty. The
  // wizard finding, built with a null string default, has both of its values deleted instead.
  EXPECT_EQ(FixLogged(proxy), 1);
  std::string bytes;
  ASSERT_TRUE(Stored(kHkeyCurrentUser, kInet, "ProxyEnable", &bytes));
  EXPECT_EQ(bytes, Dword(0));
  EXPECT_EQ(StoredText(kHkeyCurrentUser, kInet, "ProxyServer"), "");
  EXPECT_EQ(FixLogged(wizard), 1);
  EXPECT_FALSE(Stored(kHkeyLocalMachine, kWizard, "Completed", &bytes));
  EXPECT_FALSE(Stored(kHkeyLocalMachine, kWizard, "Shellnext", &bytes));
  for (auto* f : {&proxy, &wizard, &noString, &off}) DestroyRecord(f->m_info);
}

TEST_F(FindingsTest, InfoFindingRepairChangesNothing) {
  m_builder.String(kHkeyLocalMachine, kKey, "Shown", "value");
  Open();
  CRegInfoFinding info(120, 3, kHkeyLocalMachine, kKey, "Shown");
  EXPECT_EQ(info.m_level, 3);
  // The repair reports success although it writes nothing, so a result of 1 from this class
  // doesn't mean that the registry changed.
  EXPECT_EQ(FixLogged(info), 1);
  EXPECT_EQ(StoredText(kHkeyLocalMachine, kKey, "Shown"), "value");
  DestroyRecord(info.m_info);
}

TEST_F(FindingsTest, FileFindingRepairDeletesTheFile) {
  m_builder.File("C:\\WINDOWS\\Help\\hosts", "1.2.3.4 x\r\n");
  Open();
  CFileFinding present(43, 3, "%SystemRoot%\\Help\\hosts");
  CFileFinding absent(43, 3, "%SystemRoot%\\Help\\other");
  // The variable in the path is expanded while the finding is created, so the level check, the
  // repair and the log work with the full path.
  EXPECT_EQ(std::string(present.m_data), "C:\\WINDOWS\\Help\\hosts");
  EXPECT_EQ(present.m_level, 3);
  EXPECT_EQ(absent.m_level, 0);
  EXPECT_EQ(FixLogged(present), 1);
  EXPECT_FALSE(FileOnMachine("C:\\WINDOWS\\Help\\hosts"));
  EXPECT_NE(RepairLogText().find("File: C:\\WINDOWS\\Help\\hosts\r\n"), std::string::npos);
  DestroyRecord(present.m_info);
  DestroyRecord(absent.m_info);
}

TEST_F(FindingsTest, GroupedFindingRepairsEveryMemberAndSaysHowMany) {
  m_builder.String(kHkeyCurrentUser, kKey, "a", "1").String(kHkeyCurrentUser, kKey, "b", "2");
  Open();
  CGroupedFinding grouped;
  grouped.m_type = 102;
  // The group takes over the members, as the factory's result is moved into the list. Their
  // records must therefore not be destroyed by the test.
  grouped.m_members.push_back(CRegValueFinding::StringDelete(102, 3, kHkeyCurrentUser, kKey, "a"));
  grouped.m_members.push_back(CRegValueFinding::StringDelete(102, 3, kHkeyCurrentUser, kKey, "b"));
  // Fourteen bytes would split the second double-byte character in half.
  CopyItemText(grouped.m_desc, "a受信任的站点列表");
  grouped.Finalize();
  // The first "a" takes one byte and the six characters kept after it two each, 13 bytes in all. A
  // 14th would be half of the next character, so the cut falls before it. The 2 is the number of
  // members.
  EXPECT_EQ(std::string(grouped.m_desc), "a受信任的站点... 等 2 项相似内容");
  EXPECT_EQ(std::string(Text(grouped.m_info->repairMethod)), "我们将修复这些内容");
  EXPECT_EQ(FixLogged(grouped), 1);
  std::string bytes;
  EXPECT_FALSE(Stored(kHkeyCurrentUser, kKey, "a", &bytes));
  EXPECT_FALSE(Stored(kHkeyCurrentUser, kKey, "b", &bytes));
  // A member that can no longer be repaired makes the whole repair fail.
  EXPECT_EQ(FixLogged(grouped), 0);
  // The members' records go with the group; its own record is the caller's.
  DestroyRecord(grouped.m_info);
}

TEST_F(FindingsTest, TextLineFindingRewritesTheDifferingLines) {
  const std::string path = "C:\\WINDOWS\\INF\\iereset.inf";
  m_builder.File(path, "[Strings]\r\nSTART_PAGE_URL=\"http://evil.example/\"\r\nOther=1\r\n");
  m_builder.File("C:\\WINDOWS\\INF\\clean.inf", "START_PAGE_URL=\"about:blank\"\r\n");
  Open();
  // A line that begins with the first text must continue with the second. The stored URL differs
  // from "about:blank", so this line is a finding.
  CTextLineFinding changed(101, 3, path, "START_PAGE_URL=", "\"about:blank\"");
  CTextLineFinding clean(101, 3, "C:\\WINDOWS\\INF\\clean.inf", "START_PAGE_URL=", "\"ABOUT:BLANK\"");
  EXPECT_EQ(changed.m_level, 3);
  // The differing line is shown as it stands in the file, without its line end.
  EXPECT_EQ(std::string(changed.m_value), "START_PAGE_URL=\"http://evil.example/\"");
  EXPECT_EQ(clean.m_level, 0);
  // The file holds about:blank in small letters and the value shows capitals: the comparison
  // ignores case, and without a differing line the expected text is shown instead of the stored
  // one.
  EXPECT_EQ(std::string(clean.m_value), "START_PAGE_URL=\"ABOUT:BLANK\"");
  EXPECT_EQ(FixLogged(changed), 1);
  std::string bytes;
  ASSERT_TRUE(FileOnMachine(path, &bytes));
  // The neighbouring lines and the CR LF line ends come through the rewrite unchanged.
  EXPECT_EQ(bytes, "[Strings]\r\nSTART_PAGE_URL=\"about:blank\"\r\nOther=1\r\n");
  // A file that is gone cannot be repaired.
  CTextLineFinding gone(101, 3, "C:\\WINDOWS\\INF\\gone.inf", "START_PAGE_URL=", "x");
  EXPECT_EQ(FixLogged(gone), 0);
  for (auto* f : {&changed, &clean, &gone}) DestroyRecord(f->m_info);
}

}  // namespace
}  // namespace talvor
