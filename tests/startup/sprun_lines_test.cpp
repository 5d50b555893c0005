// The report line and the machine line of a special autorun.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "report/machine_report.h"
#include "run_test_support.h"
#include "scanners/startup/sprun_module.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using machine::ScopedPlatform;
using namespace platform;
using namespace testing;

// Given without its root: the report line shortens the place to `HKLM\..\Winlogon`, while the
// machine line prints the full root name and this whole path.
const std::string kWinlogon = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";

// Builds a record by hand instead of scanning for it, so a test decides which fields are filled.
// Description and level are left as `InitRecord` sets them unless the caller changes them. The
// caller must also put the pointer into a list, here `owned.items` or the engine's `m_hijacks`.
HIJACK_INFO* NewEntry(const std::string& name, const std::string& data, const std::string& file) {
  HIJACK_INFO* item = CreateRecord();
  InitRecord(kSpRunGroup, item, kSpRunGroupCode);
  item->rootKey = kHkeyLocalMachine;
  SetText(item->keyPath, kWinlogon);
  SetText(item->name, name);
  SetText(item->data, data);
  SetText(item->filePath, file);
  return item;
}

class SpRunLinesTest : public ::testing::Test {
 protected:
  MachineBuilder builder;
  CSpRunModule module;
  ScanResult owned;
};

TEST_F(SpRunLinesTest, ReportLineShowsPlaceNameDescriptionAndCommand) {
  builder.File("C:\\evil\\ctf.exe", VersionedPe());
  ScopedPlatform p(builder.Open());
  HIJACK_INFO* withText = NewEntry("Shell", "C:\\evil\\ctf.exe", "C:\\evil\\ctf.exe");
  SetText(withText->description, "说明");
  withText->level = 6;
  // Neither a description nor a level is set here, so the expected line takes `CTF Loader` from
  // the version data of the file on the machine and shows the level as 未知.
  HIJACK_INFO* fromFile = NewEntry("Userinit", "C:\\evil\\ctf.exe", "C:\\evil\\ctf.exe");
  HIJACK_INFO* unsafeText = NewEntry("Shell", "a.exe\r\nO4 - forged", "");
  owned.items = {withText, fromFile, unsafeText};

  char line[520];
  ASSERT_EQ(module.WriteReportLine(withText, line, sizeof line), 1);
  EXPECT_STREQ(line, "O30 - 高危险 - HKLM\\..\\Winlogon: [Shell] [说明] C:\\evil\\ctf.exe\r\n");
  ASSERT_EQ(module.WriteReportLine(fromFile, line, sizeof line), 1);
  EXPECT_STREQ(line, "O30 - 未知 - HKLM\\..\\Winlogon: [Userinit] [CTF Loader] C:\\evil\\ctf.exe\r\n");
  // A line break in the value cannot start a report line of its own.
  ASSERT_EQ(module.WriteReportLine(unsafeText, line, sizeof line), 1);
  // Only the break has to go: the forged text may stay, as long as it remains inside the entry's
  // own line.
  EXPECT_EQ(std::string(line).find("\r\nO4"), std::string::npos);

  // A short buffer cuts the line and still returns 1. Twelve bytes hold eleven of text and the
  // terminator. In UTF-8 the six bytes of `O30 - ` leave room for five more, so the cut falls
  // inside the second Chinese character; the expected text is therefore cut by bytes too.
  char small[12];
  ASSERT_EQ(module.WriteReportLine(withText, small, sizeof small), 1);
  EXPECT_EQ(std::string(small), std::string("O30 - 高危险 - HKLM").substr(0, sizeof small - 1));
}

TEST_F(SpRunLinesTest, MachineLineCarriesTheFileFactsAndTheDigestOnlyBelowTwoMegabytes) {
  const std::string pe = VersionedPe();
  // 0x200000 is 2097152 bytes, exactly two megabytes. The big file thus sits on the limit itself
  // and must already go without a digest.
  builder.File("C:\\evil\\ctf.exe", pe).File("C:\\evil\\big.exe", std::string(0x200000, 'x'));
  ScopedPlatform p(builder.Open());
  HIJACK_INFO* small = NewEntry("Shell", "C:\\evil\\ctf.exe /x", "C:\\evil\\ctf.exe");
  HIJACK_INFO* big = NewEntry("Shell", "C:\\evil\\big.exe", "C:\\evil\\big.exe");
  owned.items = {small, big};

  // Text that is already there must survive, because the writer appends to the string. That is
  // also why it is cleared before the second line is written.
  std::string text = "before\r\n";
  ASSERT_EQ(module.WriteMachineLine(small, &text), 1);
  const std::string head = "before\r\nO30 - SEPRUN:Shell|C:\\evil\\ctf.exe /x|C:\\evil\\ctf.exe|HKEY_LOCAL_MACHINE\\" +
                           kWinlogon + "|5.1.2600.5512|" + std::to_string(pe.size()) + "|";
  ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
  const std::string tail = text.substr(head.size());
  // The digest is checked by its length of 32 characters and by the fields that follow it, not by
  // its value.
  EXPECT_EQ(tail.size(), 32 + std::string("|Microsoft Corporation|CTF Loader|\r\n").size()) << tail;
  EXPECT_EQ(tail.substr(32), "|Microsoft Corporation|CTF Loader|\r\n");

  text.clear();
  ASSERT_EQ(module.WriteMachineLine(big, &text), 1);
  // The size is still reported for the big file. Version, digest, company and description stay
  // empty, but their separators are written, so the number of fields does not change.
  EXPECT_EQ(text, "O30 - SEPRUN:Shell|C:\\evil\\big.exe|C:\\evil\\big.exe|HKEY_LOCAL_MACHINE\\" + kWinlogon +
                      "||2097152||||\r\n");
}

TEST_F(SpRunLinesTest, ItemsOfOtherGroupsGetNoLine) {
  ScopedPlatform p(builder.Open());
  HIJACK_INFO* other = NewEntry("Shell", "x.exe", "");
  // The record is complete apart from its group, so the group alone makes both writers return 0
  // and leave their output untouched. A null record gets the same answer.
  other->group = 2;
  owned.items = {other};
  char line[520] = "unchanged";
  std::string text;
  EXPECT_EQ(module.WriteReportLine(other, line, sizeof line), 0);
  EXPECT_EQ(module.WriteMachineLine(other, &text), 0);
  EXPECT_EQ(module.WriteReportLine(nullptr, line, sizeof line), 0);
  EXPECT_EQ(module.WriteMachineLine(nullptr, &text), 0);
  EXPECT_STREQ(line, "unchanged");
  EXPECT_TRUE(text.empty());
}

// In the reports: a special autorun stays uncoloured in the pass of its
// level, and the other autorun places follow the item passes as one block.
TEST_F(SpRunLinesTest, TheReportsListTheEntryAndTheOtherAutorunBlock) {
  // The length of 19 is needed because a string built from the bare literal would end at the first
  // zero byte. It covers 16 characters of path, the two zeros written out and the literal's own
  // terminator.
  builder.Os(2, 5, 1, 2600, "Service Pack 3")
      .Value(kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Session Manager", "BootExecute", kRegMultiSz,
             std::string("C:\\evil\\boot.exe\0\0", 19));
  ScopedPlatform p(builder.Open());
  HIJACK_INFO* entry = NewEntry("Shell", "C:\\evil\\shell.exe", "");
  entry->level = 5;
  SetText(entry->description, "d");
  CEngine& engine = Engine();
  engine.m_hijacks.push_back(entry);
  ENGLIB_FUNCS table{};
  table.size = ENGLIB_FUNCS_SIZE;
  ASSERT_EQ(EngLib_Init(&table), 1);
  // Colour is switched on so that the plain O30 line expected below proves something: with colour
  // off, every line would be plain.
  table.EngSetColorMode(1);

  std::vector<char> buffer(8192);
  const int written = EngGetReport2(4, buffer.data(), static_cast<uint32_t>(buffer.size()));
  const std::string machineText = ComposeMachineText(engine);
  table.EngSetColorMode(0);
  // The engine is shared between tests, so its list and the colour mode are put back before the
  // result of the report is asserted; a failed assertion leaves the test at once.
  engine.ClearList();
  ASSERT_EQ(written, 1);

  const std::string separator = "\r\n=======================================\r\n";
  const std::string expected = "O30 - 中危险 - HKLM\\..\\Winlogon: [Shell] [d] C:\\evil\\shell.exe\r\n" + separator +
                               "\r\n" + separator + "\r\n" +
                               "O31 - 未知 - BootExecute: C:\\evil\\boot.exe -  -  -  - 0 - \r\n" + separator;
  EXPECT_EQ(std::string(buffer.data()).substr(0, expected.size()), expected);

  // The entry has no file path, so the file and version fields are empty and the size is 0. The
  // boot entry is O31 in the report but O77 in the machine text.
  const std::string itemLine = "O30 - SEPRUN:Shell|C:\\evil\\shell.exe||HKEY_LOCAL_MACHINE\\" + kWinlogon + "||0||||\r\n";
  const size_t item = machineText.find(itemLine);
  const size_t block = machineText.find("O77 - BootExecute:C:\\evil\\boot.exe|||0|||\r\n");
  ASSERT_NE(item, std::string::npos) << machineText;
  ASSERT_NE(block, std::string::npos) << machineText;
  EXPECT_LT(item, block);
}

}  // namespace
}  // namespace talvor
