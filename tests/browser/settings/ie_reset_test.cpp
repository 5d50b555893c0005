// The browser's reset file: lines that continue other than the stock text are
// findings, and the repair rewrites exactly those lines, through a temporary
// file and a rename, leaving every other byte of the file as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/hijack_record.h"
#include "engine/vocabulary.h"
#include "platform/machine/read_only_platform.h"
#include "tests/browser/settings/fix_test_support.h"

namespace talvor {
namespace {

using testing::FileOnMachine;
using testing::FixScanResult;
using testing::Repair;
using testing::RepairLogText;

// Builds a machine around one version of the reset file, scans it, and checks the findings, their
// record fields and the bytes a repair leaves behind. Machine, module and scan result are fixture
// members because an item found by the scan goes back to the same module for its report lines and
// its repair. So a test calls ScanResetFile first and reads scan afterwards. The file is compared
// as raw bytes, which makes a lost line end or a changed encoding fail as well.
const char kResetFile[] = "C:\\WINDOWS\\inf\\iereset.inf";
// The last line holds %START_PAGE_URL% unexpanded, which is also the form in which a finding
// reports its stock line.
const char kStockLines[] =
    "[Strings]\r\n"
    "START_PAGE_URL=http://www.msn.com\r\n"
    "SEARCH_PAGE_URL=\"http://www.microsoft.com/isapi/redir.dll?prd=ie&ar=iesearch\"\r\n"
    "SAFESITE_VALUE=\"search.msn.com\"\r\n"
    "HKLM,\"Software\\Microsoft\\Internet Explorer\\Main\",\"Default_Page_URL\",0,%START_PAGE_URL%\r\n";

// The reset file as the UTF-16LE text the machine stores, with its byte-order mark.
std::string Utf16File(const std::u16string& text) {
  // Neither mark byte is zero, so the literal is taken whole. The text's zero bytes are appended
  // one at a time below, as a C string would end at the first.
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    // Low byte first: 'S' is 0x0053 and becomes 53 00.
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// Members are destroyed in reverse order, so scan and module go before the platform they were used
// with, and the settings guard goes last.
class IeResetTest : public ::testing::Test {
 protected:
  // Opens a machine whose reset file holds `bytes` (no file when null) and
  // scans the reset-file group into `scan`.
  void ScanResetFile(const std::string* bytes, bool readOnly = false) {
    // An empty string still creates a file; only a null pointer leaves it out.
    if (bytes) builder.File(kResetFile, *bytes);
    std::unique_ptr<platform::IPlatform> opened = builder.Open();
    platform = std::make_unique<machine::ScopedPlatform>(readOnly ? machine::MakeReadOnly(std::move(opened))
                                                                  : std::move(opened));
    testing::SelectiveScan(module, 0x400, &scan);
  }
  void ScanResetFile(const std::string& bytes, bool readOnly = false) { ScanResetFile(&bytes, readOnly); }

  testing::FixSettingsGuard settings;
  machine::MachineBuilder builder;
  std::unique_ptr<machine::ScopedPlatform> platform;
  CFixModule module;
  FixScanResult scan;
};

TEST_F(IeResetTest, AMissingFileGivesTwelveCleanFindingsThatAreNotListed) {
  ScanResetFile(nullptr);
  EXPECT_TRUE(scan.OfGroup(20).empty());
  size_t resetFindings = 0;
  // The count walks the module's findings and not the scan's items, because clean findings are
  // kept there at level 0 without being listed.
  for (size_t i = 0; i < module.FindingCount(); ++i)
    if (module.FindingAt(i)->m_type == 101) {
      ++resetFindings;
      EXPECT_EQ(module.FindingAt(i)->m_level, 0);
    }
  EXPECT_EQ(resetFindings, 12u);
}

TEST_F(IeResetTest, StockLinesAreCleanInAnyCaseAndSpacing) {
  // The added line repeats a stock one with the key in lower case, the value in upper case and
  // blanks at both ends.
  ScanResetFile(std::string(kStockLines) + "  start_page_url=HTTP://WWW.MSN.COM  \r\n");
  EXPECT_TRUE(scan.items.empty());
}

TEST_F(IeResetTest, AChangedLineIsAFindingWithItsLinesAndReport) {
  ScanResetFile(std::string(kStockLines) +
                "HKCU,\"Software\\Microsoft\\Internet Explorer\\Main\",\"Start Page\",0,\"http://evil.example/\"\r\n");
  ASSERT_EQ(scan.items.size(), 1u);
  HIJACK_INFO* item = scan.items[0];
  const std::string line =
      "HKCU,\"Software\\Microsoft\\Internet Explorer\\Main\",\"Start Page\",0,\"http://evil.example/\"";
  const std::string stock = "HKCU,\"Software\\Microsoft\\Internet Explorer\\Main\",\"Start Page\",0,%START_PAGE_URL%";
  EXPECT_EQ(std::string(Text(item->groupCode)), "O14");
  EXPECT_EQ(item->level, 3);
  EXPECT_EQ(std::string(Text(item->data)), kResetFile);
  EXPECT_EQ(std::string(Text(item->value)), line);
  EXPECT_EQ(std::string(Text(item->description)), line);
  EXPECT_EQ(std::string(Text(item->backupPath)), stock);
  EXPECT_EQ(std::string(Text(item->details[2])), std::string("文件路径:") + kResetFile);
  EXPECT_EQ(std::string(Text(item->details[3])), "当前值:" + line);
  EXPECT_EQ(std::string(Text(item->details[4])), "默认值:" + stock);
  EXPECT_EQ(std::string(Text(item->details[15])), "修复方式:如果您选择修复此项，我们将此项恢复为默认值");
  char buffer[1024];
  ASSERT_EQ(module.WriteReportLine(item, buffer, sizeof buffer), 1);
  EXPECT_EQ(std::string(buffer), std::string("O14 - ") + GetLevelName(3) + " - IERESET.INF: " + line + "\r\n");
  std::string machineLine;
  ASSERT_EQ(module.WriteMachineLine(item, &machineLine), 1);
  EXPECT_EQ(machineLine, "O14 - IERESET:" + line + "|\r\n");
}

// The repair changes the differing lines only: lines longer than the line
// reader's limit, bare LF ends and a last line without an end stay as they are.
TEST_F(IeResetTest, TheRepairRewritesOnlyTheChangedLinesThroughATemporaryFile) {
  const std::string longLine = "; " + std::string(700, 'x');
  // Bare LF, CR LF and no end at all occur together, and the long line is 702 characters.
  const std::string original = "[Strings]\n" + longLine + "\r\n" + "START_PAGE_URL=http://evil.example/\n" +
                               "SAFESITE_VALUE=\"evil.example\"\r\nOther=1";
  ScanResetFile(original);
  ASSERT_EQ(scan.items.size(), 2u);
  EXPECT_EQ(Repair(module, scan.items[0]), 1);
  std::string bytes;
  ASSERT_TRUE(FileOnMachine(kResetFile, &bytes));
  EXPECT_EQ(bytes, "[Strings]\n" + longLine + "\r\n" + "START_PAGE_URL=http://www.msn.com\n" +
                       "SAFESITE_VALUE=\"evil.example\"\r\nOther=1");
  EXPECT_FALSE(FileOnMachine("C:\\WINDOWS\\inf\\iereset.inf.Kovo.tmp"));
  EXPECT_NE(RepairLogText().find(std::string("File: ") + kResetFile + "\r\n"), std::string::npos);
  // The first repair shortened the file by two bytes (20 characters of address became 18), so this
  // line no longer stands where the scan saw it, and the repair must still find it.
  EXPECT_EQ(Repair(module, scan.items[1]), 1);
  ASSERT_TRUE(FileOnMachine(kResetFile, &bytes));
  EXPECT_NE(bytes.find("SAFESITE_VALUE=\"search.msn.com\"\r\nOther=1"), std::string::npos);
  // Repairing a line that is already right again changes nothing and succeeds.
  EXPECT_EQ(Repair(module, scan.items[0]), 1);
}

TEST_F(IeResetTest, AUtf16FileStaysUtf16) {
  ScanResetFile(Utf16File(u"[Strings]\r\nSTART_PAGE_URL=http://evil.example/\r\n"));
  ASSERT_EQ(scan.items.size(), 1u);
  EXPECT_EQ(std::string(Text(scan.items[0]->value)), "START_PAGE_URL=http://evil.example/");
  EXPECT_EQ(Repair(module, scan.items[0]), 1);
  std::string after;
  ASSERT_TRUE(FileOnMachine(kResetFile, &after));
  // The expected text passes through Utf16File too, so a dropped byte-order mark would show.
  EXPECT_EQ(after, Utf16File(u"[Strings]\r\nSTART_PAGE_URL=http://www.msn.com\r\n"));
}

TEST_F(IeResetTest, ARepairThatCannotWriteLeavesTheFileAndFails) {
  const std::string original = "START_PAGE_URL=http://evil.example/\r\n";
  // Reading still works on the read-only machine, so the item is found and only the repair fails,
  // without a log entry for the file.
  ScanResetFile(original, /*readOnly=*/true);
  ASSERT_EQ(scan.items.size(), 1u);
  EXPECT_EQ(Repair(module, scan.items[0]), 0);
  std::string bytes;
  ASSERT_TRUE(FileOnMachine(kResetFile, &bytes));
  EXPECT_EQ(bytes, original);
  EXPECT_EQ(RepairLogText().find("File: "), std::string::npos);
}

}  // namespace
}  // namespace talvor
