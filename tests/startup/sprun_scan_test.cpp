// The special autoruns: the twelve values, how a value splits into entries,
// the rating by the shipped rules and the trust library, the detail lines,
// and that no repair claims them.
#include <gtest/gtest.h>

#include "../online/fake_cloud_library.h"
#include "engine/engine.h"
#include "engine/vocabulary.h"
#include "library/default_rules.h"
#include "run_test_support.h"
#include "scanners/startup/sprun_module.h"
#include "system/file_facts.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using machine::ScopedPlatform;
using namespace platform;
using namespace testing;

const std::string kWinlogon = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
const std::string kWindows = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
const std::string kDesktop = "Control Panel\\Desktop";
const std::string kBootVerification = "System\\CurrentControlSet\\Control\\BootVerificationProgram";
const std::string kSystem32 = "C:\\WINDOWS\\system32";

// A test first adds its values and files to `builder`, then calls `Open` and keeps the result in a
// variable, and only then calls `Scan`. The module reads the machine that is open at that moment.
class SpRunScanTest : public ::testing::Test {
 protected:
  SpRunScanTest() {
    // The shipped rules know the stock Winlogon programs.
    builder.EngineFile("LibDefa.dat", ShippedFile("LibDefa.dat"))
        .File(kSystem32 + "\\userinit.exe", "MZ")
        .File(kSystem32 + "\\logonui.exe", "MZ")
        .File(kSystem32 + "\\logon.scr", "MZ")
        .File("C:\\WINDOWS\\explorer.exe", "MZ");
  }
  // The default rules are shared by the whole process. Clearing them keeps rules read from this
  // machine out of the next test.
  ~SpRunScanTest() override { DefaultRules().Clear(); }
  std::unique_ptr<ScopedPlatform> Open() { return std::make_unique<ScopedPlatform>(builder.Open()); }
  ScanResult Scan() {
    ScanResult result;
    module.Load(result.items);
    return result;
  }
  SettingsGuard settings;
  MachineBuilder builder;
  CSpRunModule module;
};

// The fields of a record that the scan tests compare, copied out so that a whole list can be
// matched in one expectation.
struct Entry {
  std::string name;
  std::string data;
  uint32_t kind;
  std::string filePath;
  uint32_t rootKey;
};

std::vector<Entry> Entries(const ScanResult& scan) {
  std::vector<Entry> entries;
  for (HIJACK_INFO* item : scan.items)
    entries.push_back({Text(item->name), Text(item->data), item->kind, Text(item->filePath), item->rootKey});
  return entries;
}

// Paths are compared without regard to case, as Windows does. The data must match exactly, because
// it is shown as it was written.
bool operator==(const Entry& a, const Entry& b) {
  return a.name == b.name && a.data == b.data && a.kind == b.kind && EqualsNoCase(a.filePath, b.filePath) &&
         a.rootKey == b.rootKey;
}

// Used by the test library to print a list that does not match. The stream goes back to decimal
// after the root key, or the kinds of the entries that follow would come out in hex.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << "{" << e.name << ", " << e.data << ", kind " << e.kind << ", " << e.filePath << ", root " << std::hex
             << e.rootKey << std::dec << "}";
}

TEST_F(SpRunScanTest, StockValuesAreLeftOutAndPlantedPiecesAreListedInPlaceOrder) {
  // Userinit splits at its commas: the stock program is dropped, the planted one is kept and the
  // trailing comma adds nothing. Taskman splits at blanks, and its double blank yields no empty
  // entry. `System` and `Run` are empty and `Unrelated` is not one of the places read, so none of
  // the three gives an entry.
  builder.String(kHkeyLocalMachine, kWinlogon, "Userinit", kSystem32 + "\\userinit.exe,C:\\evil\\u.exe,")
      .String(kHkeyLocalMachine, kWinlogon, "Taskman", "C:\\evil\\task.exe  C:\\evil\\task2.exe")
      .String(kHkeyLocalMachine, kWinlogon, "Shell", "Explorer.exe")
      .String(kHkeyCurrentUser, kWinlogon, "Shell", "explorer.exe,C:\\evil\\shell.exe")
      .String(kHkeyLocalMachine, kWinlogon, "System", "")
      .String(kHkeyLocalMachine, kWinlogon, "UIHost", "logonui.exe")
      .String(kHkeyLocalMachine, kWinlogon, "Notify", "C:\\evil\\notify.dll")
      .String(kHkeyLocalMachine, kWinlogon, "GinaDLL", "C:\\evil\\gina.dll")
      .String(kHkeyLocalMachine, kWinlogon, "Unrelated", "C:\\evil\\not-a-place.exe")
      .String(kHkeyLocalMachine, kWindows, "Load", "C:\\evil\\load.exe")
      .String(kHkeyLocalMachine, kWindows, "Run", "")
      .String(kHkeyCurrentUser, kDesktop, "Scrnsave.exe", kSystem32 + "\\logon.scr")
      .String(kHkeyLocalMachine, kBootVerification, "ImageName", "%SystemRoot%\\bv.exe", kRegExpandSz)
      .File("C:\\evil\\u.exe", "MZ")
      .File("C:\\evil\\shell.exe", "MZ")
      .File("C:\\evil\\load.exe", "MZ")
      .File("C:\\WINDOWS\\bv.exe", "MZ");
  auto p = Open();
  ScanResult scan = Scan();
  // A path is filled in only where the file exists on this machine. Both Taskman programs, the
  // Notify library and the GINA library were never added, so their entries are listed with an
  // empty path. The kind goes with the place: 1 for Taskman, 3 for Notify and GinaDLL, 2 for the
  // others here.
  const std::vector<Entry> expected = {
      {"Userinit", "C:\\evil\\u.exe", 2, "C:\\evil\\u.exe", kHkeyLocalMachine},
      {"Taskman", "C:\\evil\\task.exe", 1, "", kHkeyLocalMachine},
      {"Taskman", "C:\\evil\\task2.exe", 1, "", kHkeyLocalMachine},
      {"Shell", "C:\\evil\\shell.exe", 2, "C:\\evil\\shell.exe", kHkeyCurrentUser},
      {"Notify", "C:\\evil\\notify.dll", 3, "", kHkeyLocalMachine},
      {"GinaDLL", "C:\\evil\\gina.dll", 3, "", kHkeyLocalMachine},
      {"Load", "C:\\evil\\load.exe", 2, "C:\\evil\\load.exe", kHkeyLocalMachine},
      // An expandable value is expanded as the shell reads it.
      {"ImageName", "C:\\WINDOWS\\bv.exe", 2, "C:\\WINDOWS\\bv.exe", kHkeyLocalMachine},
  };
  EXPECT_EQ(Entries(scan), expected);
  for (HIJACK_INFO* item : scan.items) {
    EXPECT_EQ(item->group, kSpRunGroup);
    EXPECT_STREQ(Text(item->groupCode), "O30");
    EXPECT_EQ(item->ticked, 1u);
    // Level 3 is what an entry keeps when neither a rule nor the trust library has anything to say
    // about it.
    EXPECT_EQ(item->level, 3) << Text(item->data);
    EXPECT_TRUE(IsEmpty(item->backupPath));
    // Only a whole value keeps its text as the value.
    EXPECT_STREQ(Text(item->value), item->kind == kSpRunSplitWhole ? Text(item->data) : "");
  }
  // `Load` fills the list it is given; the module's own records stay empty.
  EXPECT_TRUE(module.Records().empty());
}

TEST_F(SpRunScanTest, AValueLongerThanAReadBufferStillShowsWhatItStarts) {
  // Padding hides nothing: Winlogon starts the program behind it all the same.
  builder.String(kHkeyLocalMachine, kWinlogon, "Shell", "explorer.exe" + std::string(1100, ',') + "C:\\evil\\hidden.exe");
  auto p = Open();
  ScanResult scan = Scan();
  // The value is 12 + 1100 + 18 = 1130 characters long. The empty pieces between the commas are
  // skipped and the stock `explorer.exe` is dropped by its rule, which leaves the program at the
  // very end.
  ASSERT_EQ(scan.items.size(), 1u);
  EXPECT_STREQ(Text(scan.items[0]->data), "C:\\evil\\hidden.exe");
}

TEST_F(SpRunScanTest, ARuleCanRateAPieceByItsValueOrName) {
  // Rules of the shipped library rate by file; a level-0 match on the value
  // (kind 1) drops a whole-value entry, one on the name (kind 5) every piece.
  CDefaultRules rules;
  // The other rules are copies of this one or of each other, so a field they do not set is
  // inherited. `laterDanger`, for example, still compares the extension with `pif`.
  LibRule byValue;
  byValue.level = 0;
  byValue.kind = 1;
  byValue.hasValue = 1;
  byValue.value = "C:\\stock\\gina.dll";
  LibRule byName = byValue;
  byName.kind = 5;
  byName.value = "UIHost";
  LibRule dangerous = byValue;
  dangerous.level = 6;
  dangerous.kind = 3;
  dangerous.transform = 6;  // extension
  dangerous.value = "pif";
  dangerous.secondText = "PIF 程序随系统启动";
  LibRule laterDanger = dangerous;
  laterDanger.level = 5;
  laterDanger.secondText = "second advice";
  // Carries the same text as `byValue` under another kind. The last record below has that text as
  // its data and must still keep level 3, so this rule may not match on the data either.
  LibRule classRule = byValue;
  classRule.kind = 2;
  classRule.level = 0;
  // 182 is the type whose list this rating reads. Further down, the rule for `pif` is filed under
  // 12 alone and has no effect.
  rules.AddRule(byValue, {182});
  rules.AddRule(byName, {182});
  rules.AddRule(dangerous, {182});
  rules.AddRule(laterDanger, {182});
  rules.AddRule(classRule, {182});

  // Makes a record without any machine or scan. `whole` decides whether the value text is set as
  // well, which is what separates an unsplit value from a piece of a split one.
  auto record = [](const char* name, const char* data, const char* file, bool whole) {
    HIJACK_INFO* item = CreateRecord();
    InitRecord(kSpRunGroup, item, kSpRunGroupCode);
    SetText(item->name, name);
    SetText(item->data, data);
    if (whole) SetText(item->value, data);
    SetText(item->filePath, file);
    return item;
  };
  ScanResult owned;
  owned.items = {record("GinaDLL", "C:\\stock\\gina.dll", "", true),
                 record("UIHost", "C:\\any\\ui.exe", "C:\\any\\ui.exe", true),
                 record("Userinit", "C:\\x\\a.pif", "C:\\x\\a.pif", false),
                 record("Userinit", "C:\\stock\\gina.dll", "", false)};
  // Traced by record: the first matches by its value and the second by its name, and both end at
  // 0. The third matches both `pif` rules, going to 6 and then to 5. The fourth has the same data
  // as the first but no value text, so it stays at 3.
  CSpRunModule::RateAgainstRules(rules, owned.items);
  EXPECT_EQ(owned.items[0]->level, 0);
  EXPECT_EQ(owned.items[1]->level, 0);
  // The later rule's level wins; the first rule's second text stays.
  EXPECT_EQ(owned.items[2]->level, 5);
  EXPECT_STREQ(Text(owned.items[2]->company), "PIF 程序随系统启动");
  // A piece of a split value has no value text to compare.
  EXPECT_EQ(owned.items[3]->level, 3);

  // Rules that hold no list for the type rate nothing.
  CDefaultRules shortRules;
  shortRules.AddRule(dangerous, {12});
  // This record ended at 5 above, so it is set back to 3 first; otherwise an unchanged level would
  // not show that nothing was rated. It still belongs to `owned` and is only lent to the call.
  HIJACK_INFO* pif = owned.items[2];
  pif->level = 3;
  CSpRunModule::RateAgainstRules(shortRules, {pif});
  EXPECT_EQ(pif->level, 3);
}

TEST_F(SpRunScanTest, DetailLinesNameTheFileAndRefuseTheRepair) {
  builder.File("C:\\evil\\ctf.exe", VersionedPe())
      .String(kHkeyLocalMachine, kWindows, "Run", "C:\\evil\\ctf.exe")
      .String(kHkeyLocalMachine, kWinlogon, "GinaDLL", "C:\\missing\\gina.dll");
  auto p = Open();
  ScanResult scan = Scan();
  ASSERT_EQ(scan.items.size(), 2u);
  // GinaDLL comes first although Run was written first: the order follows the places, not the
  // registry.
  HIJACK_INFO* gina = scan.items[0];
  HIJACK_INFO* run = scan.items[1];
  EXPECT_STREQ(Text(run->description), "CTF Loader");
  // The first eight detail lines, in slot order. The size is in whole kilobytes, rounded down by
  // integer division.
  const std::vector<std::string> lines = {"名称:Run",
                                          "组别:O30 - 其他自启动程序",
                                          "命令行:C:\\evil\\ctf.exe",
                                          "注册表路径:HKLM\\" + kWindows,
                                          "描述:CTF Loader",
                                          "出品公司:Microsoft Corporation",
                                          "文件大小:" + std::to_string(VersionedPe().size() / 1024) + " KB",
                                          "文件版本:5.1.2600.5512"};
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(Text(run->details[i]), lines[i]) << "line " << i;
  // Slot 8 holds the label and 32 characters of digest; only the length is checked.
  EXPECT_EQ(std::string(Text(run->details[8])).size(), kMd5LabelLength + 32);
  EXPECT_STREQ(Text(run->repairMethod), kAdviceRefuseLogon);
  EXPECT_EQ(Text(run->details[9]), std::string("修复方式:") + kAdviceRefuseLogon);
  EXPECT_TRUE(IsEmpty(run->details[14]));
  // A file that is nowhere: no facts, and the entry says so.
  EXPECT_TRUE(IsEmpty(gina->filePath));
  // Slot 6, which holds the size of a file that exists, carries the notice here, and the digest
  // slot stays empty.
  EXPECT_STREQ(Text(gina->details[6]), kDetailFileNotFound);
  EXPECT_TRUE(IsEmpty(gina->details[8]));
}

TEST_F(SpRunScanTest, TheTrustLibraryMakesAnEntrySafeButKeepsItListed) {
  builder.EngineFile("Kovoverify.dll", "stand-in")
      .File("C:\\evil\\trusted.exe", "MZ")
      .File("C:\\evil\\other.exe", "MZ")
      .String(kHkeyLocalMachine, kWindows, "Load", "C:\\evil\\trusted.exe,C:\\evil\\other.exe");
  auto p = Open();
  ScanResult scan;
  {
    // The trust library exists only inside this block, so the scan has to run here. The level is
    // stored in each record and can be checked after the library is gone.
    ScopedTrustLibrary trust({"C:\\evil\\trusted.exe"});
    scan = Scan();
  }
  ASSERT_EQ(scan.items.size(), 2u);
  // Level 1 marks the entry as safe and keeps it in the list, unlike level 0, which removes it.
  EXPECT_EQ(scan.items[0]->level, 1);
  EXPECT_STREQ(GetLevelName(scan.items[0]->level), "安全");
  EXPECT_EQ(scan.items[1]->level, 3);
}

TEST_F(SpRunScanTest, TheCloudRatesByTheDigestLineAndTheCloudModeSkipsTheRules) {
  builder.File("C:\\evil\\bad.exe", "malicious bytes")
      .String(kHkeyLocalMachine, kWinlogon, "Userinit", kSystem32 + "\\userinit.exe,C:\\evil\\bad.exe");
  std::string badMd5;
  {
    auto p = Open();
    // The fake answer is keyed by digest, so the digest is worked out first, on a machine that is
    // closed again before the cloud opens its own. The 33 leaves room for 32 hex digits and a
    // terminator.
    ASSERT_TRUE(FileMd5Hex("C:\\evil\\bad.exe", &badMd5, 33, kMd5LimitStartup));
  }
  FakeCloud fake;
  // Only the bad file gets an answer. Its 7 becomes level 6 and its text becomes the description,
  // while the logon program, unknown to the cloud, stays at 3.
  fake.answers.push_back({Result(badMd5, 7, u"木马")});
  ScopedFakeCloud cloud(&fake, builder.Open());
  Settings().scanQueryMode = QUERY_CLOUD;
  ScanResult scan = Scan();
  // Without the rules the stock logon program stays listed, as unknown.
  ASSERT_EQ(scan.items.size(), 2u);
  EXPECT_TRUE(EqualsNoCase(Text(scan.items[0]->data), kSystem32 + "\\userinit.exe"));
  EXPECT_EQ(scan.items[0]->level, 3);
  EXPECT_EQ(scan.items[1]->level, 6);
  EXPECT_STREQ(Text(scan.items[1]->description), "木马");
  EXPECT_STREQ(Text(scan.items[1]->details[4]), "描述:木马");
  // Both entries are sent, including the one without an answer, and the connection is closed
  // exactly once.
  EXPECT_EQ(fake.entries.size(), 2u);
  EXPECT_EQ(fake.Count("Close"), 1u);
}

TEST_F(SpRunScanTest, NoRepairClaimsAnEntry) {
  builder.String(kHkeyLocalMachine, kWinlogon, "Userinit", kSystem32 + "\\userinit.exe,C:\\evil\\u.exe");
  auto p = Open();
  CEngine& engine = Engine();
  // The 0 returned here is not a number of entries, since the list holds one afterwards: the
  // planted program, the stock one having been dropped by its rule.
  ASSERT_EQ(engine.Load(nullptr, 32), 0);
  ASSERT_EQ(engine.Count(), 1);
  HIJACK_INFO* item = engine.m_hijacks[0];
  // For both calls 0 means that nothing was done. The entry stays listed, and the stored value
  // must still be the same byte for byte, including the zero that ends a registry string.
  EXPECT_EQ(engine.Remove(item), 0);
  EXPECT_EQ(engine.Disable(item, 1), 0);
  EXPECT_EQ(engine.Count(), 1);
  std::string bytes;
  ASSERT_TRUE(StoredValue(kHkeyLocalMachine, kWinlogon, "Userinit", &bytes));
  EXPECT_EQ(bytes, kSystem32 + "\\userinit.exe,C:\\evil\\u.exe" + std::string(1, '\0'));
  engine.ClearList();
}

}  // namespace
}  // namespace talvor
