// The hosts file: which lines are findings, the cleaned copy, the repairs
// (always through a file beside the hosts file that then replaces it), the
// oversized-file rule and the help-folder file.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/hijack_record.h"
#include "platform/machine/read_only_platform.h"
#include "scanners/browser/settings/hosts_lines.h"
#include "tests/browser/settings/fix_test_support.h"

namespace talvor {
namespace {

using testing::FileOnMachine;
using testing::FixScanResult;
using testing::Repair;
using testing::RepairLogText;

// This spelling differs from the engine's path below in letter case alone. Both reach the same
// file on the test machine, but shown and logged texts are compared exactly and need the engine's
// spelling.
const char kHosts[] = "C:\\WINDOWS\\system32\\drivers\\etc\\hosts";
const char kBackup[] = "C:\\WINDOWS\\system32\\drivers\\etc\\HOSTS.BAT.Kovo";
// The hosts path as the engine forms it (and shows and logs it).
const char kHostsPath[] = "C:\\WINDOWS\\system32\\DRIVERS\\ETC\\HOSTS";
const char kBackupPath[] = "C:\\WINDOWS\\system32\\DRIVERS\\ETC\\HOSTS.BAT.Kovo";
// The new text is written here first and then takes the place of the hosts file. After a
// successful repair this file is gone.
const char kReplacement[] = "C:\\WINDOWS\\system32\\drivers\\etc\\HOSTS.Kovo.tmp";
const char kTemp[] = "C:\\Documents and Settings\\Administrator\\Local Settings\\Temp";
// The scan writes the commented-out copy here, and the whole-file repair installs from it and
// removes it.
const char kCleaned[] = "C:\\Documents and Settings\\Administrator\\Local Settings\\Temp\\hosts";

TEST(HostsLines, EachLineIsKeptOrRatedByItsAddress) {
  // Level 0 keeps the line. A private address passes unless its name is one of the watched
  // domains, which gives 4. Loopback passes for localhost but gives 3 for another name. A line
  // that starts with a name, or with the three-part 192.168.1, has no usable address and gives 3
  // as well.
  struct Case {
    const char* line;
    int32_t level;
  } cases[] = {
      {"", 0},
      {"   \r\n", 0},
      {"# 10.0.0.1 commented\r\n", 0},
      {"127.0.0.1 localhost\r\n", 0},
      {"127.0.0.1\tLOCALHOST\n", 0},
      {"  ::1   localhost  ", 0},
      {"192.168.1.10 router.lan\r\n", 0},
      {"172.16.0.5 intranet\r\n", 0},
      {"192.168.1.10 update.kovo.cn\r\n", 4},
      {"172.20.1.1 www.ArdentSoft.com.cn\r\n", 4},
      {"10.0.0.1 www.bank.example\r\n", 3},
      {"127.0.0.1 www.kovo.cn\r\n", 3},
      {"0.0.0.0 ads.example\n", 3},
      {"www.bank.example 10.0.0.1\r\n", 3},
      {"192.168.1 short.example\r\n", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyHostsLine(c.line).level, c.level) << c.line;
}

TEST(HostsLines, CleanedCopyCommentsOutRedirectsAndKeepsEverythingElseByteForByte) {
  // The byte order mark is a literal of its own because a hex escape takes in the hex digits that
  // follow it: joined up, \xBF would swallow the 10 of the address.
  const std::string text =
      "\xEF\xBB\xBF" "10.0.0.1 first.example\n# note\n127.0.0.1 localhost\n192.168.0.1 a.kovo.cn\n"
      "192.168.0.2 nas\nlast.example";
  const HostsScan scan = ScanHostsText(text);
  EXPECT_TRUE(scan.utf8Bom);
  // The first # goes behind the byte order mark, not in front of it. The last line has no line
  // end, and none is added.
  EXPECT_EQ(scan.cleaned,
            "\xEF\xBB\xBF" "#10.0.0.1 first.example\n# note\n127.0.0.1 localhost\n#192.168.0.1 a.kovo.cn\n"
            "192.168.0.2 nas\n#last.example");
  ASSERT_EQ(scan.findings.size(), 3u);
  // A finding's text leaves out both the byte order mark and the line end.
  EXPECT_EQ(scan.findings[0].text, "10.0.0.1 first.example");
  EXPECT_EQ(scan.findings[1].level, 4);
  // The last line that reached the address test was a level-3 line.
  EXPECT_EQ(scan.wholeFileLevel, 3);
  // The whole-file level comes from the last rated line, not the highest: above, a 4 followed by a
  // 3 gives 3. Here a comment follows the 4 and leaves it standing.
  EXPECT_EQ(ScanHostsText("192.168.0.1 a.kovo.cn\n# end\n").wholeFileLevel, 4);
  EXPECT_EQ(ScanHostsText("# only\r\n127.0.0.1 localhost\r\n").wholeFileLevel, 0);
}

TEST(HostsLines, LongLinesAreReadInPiecesAndFindingTextsAreCut) {
  // 9 + 5000 + 1 makes 5010 bytes, read as pieces of 4095 and 915. The second piece starts with
  // letters, so it is rated as a line without an address.
  const std::string longLine = "10.0.0.1 " + std::string(5000, 'a') + "\n";
  const HostsScan scan = ScanHostsText(longLine);
  // 4095 bytes, then the rest: both pieces are redirects of their own.
  ASSERT_EQ(scan.findings.size(), 2u);
  // The cut to 259 bytes affects the text shown. The cleaned copy keeps both pieces in full, each
  // with its own #.
  EXPECT_EQ(scan.findings[0].text.size(), 259u);
  EXPECT_EQ(scan.cleaned, "#" + longLine.substr(0, 4095) + "#" + longLine.substr(4095));
}

class HostsFileTest : public ::testing::Test {
 protected:
  // Adds the hosts file and the Temp folder, where the scan puts its cleaned copy, and then opens
  // the machine. Extra files, folders or values must be added to the builder before this call.
  void Open(const std::string& hosts, uint32_t attributes = 0) {
    m_builder.File(kHosts, hosts, attributes).Folder(kTemp);
    m_platform = std::make_unique<machine::ScopedPlatform>(m_builder.Open());
  }
  // The marker text tells a removed hosts file from an empty one.
  std::string Hosts() {
    std::string bytes;
    return FileOnMachine(kHosts, &bytes) ? bytes : std::string("<missing>");
  }
  // The whole-file finding is the last one the scan lists.
  HIJACK_INFO* WholeFile(const FixScanResult& scan) { return scan.items.empty() ? nullptr : scan.items.back(); }

  // As the first member it is destroyed last, so the settings are put back after the module and
  // the machine are gone.
  testing::FixSettingsGuard m_settings;
  machine::MachineBuilder m_builder;
  std::unique_ptr<machine::ScopedPlatform> m_platform;
  // Scan and repair have to go through the same module, since it matches a record against the
  // findings of its last scan.
  CFixModule m_module;
};

TEST_F(HostsFileTest, HarmlessFileGivesNoFindingAndAnIdenticalCleanedCopy) {
  const std::string text = "# Copyright\r\n127.0.0.1 localhost\r\n::1 localhost\r\n";
  Open(text);
  FixScanResult scan;
  testing::SelectiveScan(m_module, 0x20, &scan);
  EXPECT_TRUE(scan.items.empty());
  std::string cleaned;
  // The scan writes the cleaned copy even when it has nothing to comment out.
  ASSERT_TRUE(FileOnMachine(kCleaned, &cleaned));
  EXPECT_EQ(cleaned, text);
}

TEST_F(HostsFileTest, WholeFileRepairCommentsOutEveryRedirectAndKeepsLfLinesAndAttributes) {
  const std::string text = "127.0.0.1 localhost\n10.0.0.1 www.bank.example\n0.0.0.0 update.kovo.cn\n";
  Open(text, platform::kFileAttributeReadonly);
  FixScanResult scan;
  testing::SelectiveScan(m_module, 0x20, &scan);
  // Two redirects and the finding for the whole file. The latter comes last and has an empty
  // description, which sets it apart from the line findings.
  ASSERT_EQ(scan.items.size(), 3u);
  EXPECT_EQ(std::string(Text(scan.items[0]->description)), "10.0.0.1 www.bank.example");
  EXPECT_EQ(std::string(Text(scan.items[0]->details[3])), std::string("路径:") + kHostsPath);
  EXPECT_EQ(std::string(Text(scan.items[0]->repairMethod)), "如果您选择修复此项，我们将把host表中此项删除");
  HIJACK_INFO* whole = WholeFile(scan);
  EXPECT_TRUE(IsEmpty(whole->description));
  EXPECT_EQ(Repair(m_module, whole), 1);
  EXPECT_EQ(Hosts(), "127.0.0.1 localhost\n#10.0.0.1 www.bank.example\n#0.0.0.0 update.kovo.cn\n");
  platform::FileInfo info;
  ASSERT_EQ(platform::Get().Files().GetInfo(kHosts, &info), 0);
  // The repair puts another file in place of the hosts file, so the read-only attribute has to be
  // carried over to it.
  EXPECT_TRUE(info.attributes & platform::kFileAttributeReadonly);
  EXPECT_FALSE(FileOnMachine(kReplacement));
  EXPECT_FALSE(FileOnMachine(kCleaned));
  EXPECT_NE(RepairLogText().find(std::string("File: ") + kHostsPath + "\r\n"), std::string::npos);
}

TEST_F(HostsFileTest, LineRepairCommentsOutOnlyItsLineAndTheWholeFileRepairStillCompletes) {
  Open("10.0.0.1 a.example\r\n10.0.0.2 b.example\r\n");
  FixScanResult scan;
  testing::SelectiveScan(m_module, 0x20, &scan);
  ASSERT_EQ(scan.items.size(), 3u);
  // The second line is repaired by itself. The first stays active, which leaves the whole-file
  // repair below something to do.
  EXPECT_EQ(Repair(m_module, scan.items[1]), 1);
  EXPECT_EQ(Hosts(), "10.0.0.1 a.example\r\n#10.0.0.2 b.example\r\n");
  // The file changed since the scan: its present text is cleaned.
  EXPECT_EQ(Repair(m_module, WholeFile(scan)), 1);
  // The line commented out before has a single #: a line that already starts with one is kept as
  // it is.
  EXPECT_EQ(Hosts(), "#10.0.0.1 a.example\r\n#10.0.0.2 b.example\r\n");
}

TEST_F(HostsFileTest, Utf8FileWithByteOrderMarkIsReadAsText) {
  // The mark sits directly before 127.0.0.1. If it were read as part of the line, the address
  // would not be recognised and localhost would become a finding.
  Open("\xEF\xBB\xBF" "127.0.0.1 localhost\r\n10.0.0.1 \xE4\xBE\x8B\xE5\xAD\x90.example\r\n");
  FixScanResult scan;
  testing::SelectiveScan(m_module, 0x20, &scan);
  // The marked localhost line is no finding; the name is shown in engine text.
  ASSERT_EQ(scan.items.size(), 2u);
  EXPECT_EQ(std::string(Text(scan.items[0]->description)), "10.0.0.1 例子.example");
  EXPECT_EQ(Repair(m_module, scan.items[0]), 1);
  // The name is converted for display, but the repaired file keeps its UTF-8 bytes and its mark.
  EXPECT_EQ(Hosts(), "\xEF\xBB\xBF" "127.0.0.1 localhost\r\n#10.0.0.1 \xE4\xBE\x8B\xE5\xAD\x90.example\r\n");
}

TEST_F(HostsFileTest, AHundredThousandLinesKeepTheLineFindingCap) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "x\n";  // 200,000 bytes: under the size limit
  Open(text);
  FixScanResult scan;
  testing::SelectiveScan(m_module, 0x20, &scan);
  // Each x line would be a finding, so the list stops at the cap. The one on top is the whole-file
  // finding.
  EXPECT_EQ(scan.items.size(), kHostsLineFindingMax + 1);
  ASSERT_EQ(Repair(m_module, WholeFile(scan)), 1);
  std::string expected;
  for (int i = 0; i < 100000; ++i) expected += "#x\n";
  // The cap limits the list and not the repair: lines beyond it are commented out too.
  EXPECT_EQ(Hosts(), expected);
}

TEST_F(HostsFileTest, WithoutACleanedCopyTheRepairChangesNothingAndFails) {
  // A folder where the cleaned copy should go: the copy cannot be written.
  m_builder.Folder(kCleaned);
  const std::string text = "10.0.0.1 www.bank.example\r\n";
  Open(text);
  FixScanResult scan;
  testing::SelectiveScan(m_module, 0x20, &scan);
  // The scan still lists the line and the whole file. The lack of a copy shows when the repair is
  // tried.
  ASSERT_EQ(scan.items.size(), 2u);
  EXPECT_EQ(Repair(m_module, WholeFile(scan)), 0);
  EXPECT_EQ(Hosts(), text);
}

TEST_F(HostsFileTest, AFailedRewriteLeavesTheHostsFileInPlace) {
  // The file beside the hosts file cannot be written: the hosts file is
  // never deleted first.
  m_builder.Folder(kReplacement);
  const std::string text = "10.0.0.1 www.bank.example\r\n";
  Open(text);
  FixScanResult scan;
  testing::SelectiveScan(m_module, 0x20, &scan);
  EXPECT_EQ(Repair(m_module, WholeFile(scan)), 0);
  // The repair of a single line goes through the same file beside the hosts file, so it fails in
  // the same way.
  EXPECT_EQ(Repair(m_module, scan.items[0]), 0);
  EXPECT_EQ(Hosts(), text);
}

TEST_F(HostsFileTest, OversizedFileIsBackedUpAndRemovedAtScanTime) {
  // 308,224 bytes are 301 kilobytes, one more than the limit of 300.
  const std::string text(308224, 'a');
  Open(text);
  FixScanResult scan;
  testing::SelectiveScan(m_module, 0x20, &scan);
  // An oversized file is not read line by line, so this one finding stands for the file.
  ASSERT_EQ(scan.items.size(), 1u);
  EXPECT_EQ(scan.items[0]->level, 4);
  EXPECT_EQ(std::string(Text(scan.items[0]->description)), "hosts文件存在异常");
  EXPECT_EQ(std::string(Text(scan.items[0]->backupPath)), std::string("已删除并备份到") + kBackupPath);
  std::string backup;
  ASSERT_TRUE(FileOnMachine(kBackup, &backup));
  EXPECT_EQ(backup, text);
  // The file is gone before a repair is asked for: the scan itself moved it out of the way.
  EXPECT_EQ(Hosts(), "<missing>");
  EXPECT_NE(RepairLogText().find(std::string("File: ") + kHostsPath + "\r\n"), std::string::npos);
  // There is no cleaned copy to install.
  EXPECT_EQ(Repair(m_module, scan.items[0]), 0);
  EXPECT_FALSE(FileOnMachine(kHosts));
}

TEST_F(HostsFileTest, FileAtTheSizeLimitIsReadLineByLine) {
  std::string text = "10.0.0.1 x.example\r\n";
  // 308,223 bytes are one short of 301 kilobytes and count as 300, which is still within the
  // limit. The filler is a comment, and each piece it is read in begins with #, so it adds no
  // finding.
  text += std::string(307200 + 1023 - text.size(), '#');  // 307,200 bytes in whole kilobytes
  Open(text);
  FixScanResult scan;
  testing::SelectiveScan(m_module, 0x20, &scan);
  EXPECT_EQ(scan.items.size(), 2u);
  EXPECT_FALSE(FileOnMachine(kBackup));
  EXPECT_EQ(Hosts(), text);
}

TEST_F(HostsFileTest, OversizedFileStaysWhenItsBackupCannotBeWritten) {
  // A folder under the backup's name makes writing the backup fail, and without a backup the hosts
  // file must not be removed.
  m_builder.Folder(kBackup);
  const std::string text = "10.0.0.1 x.example\r\n" + std::string(400000, '#');
  Open(text);
  FixScanResult scan;
  testing::SelectiveScan(m_module, 0x20, &scan);
  EXPECT_EQ(Hosts(), text);
  // It is read line by line instead.
  EXPECT_EQ(scan.items.size(), 2u);
}

TEST_F(HostsFileTest, ReadOnlyMachineKeepsAnOversizedFile) {
  const std::string text(400000, 'a');
  m_builder.File(kHosts, text).Folder(kTemp);
  // The machine is wrapped as read-only here instead of through Open, which would install a
  // writable one. On it the scan can neither write the backup nor remove the file.
  machine::ScopedPlatform scoped(machine::MakeReadOnly(m_builder.Open()));
  FixScanResult scan;
  testing::SelectiveScan(m_module, 0x20, &scan);
  std::string bytes;
  ASSERT_TRUE(FileOnMachine(kHosts, &bytes));
  EXPECT_EQ(bytes, text);
  EXPECT_FALSE(FileOnMachine(kBackup));
}

TEST_F(HostsFileTest, HostsFileInTheHelpFolderIsDeletedOnRepair) {
  m_builder.File("C:\\WINDOWS\\Help\\hosts", "1.2.3.4 x\r\n");
  // The regular hosts file holds localhost alone, so the single finding must come from this one.
  Open("127.0.0.1 localhost\r\n");
  FixScanResult scan;
  testing::SelectiveScan(m_module, 0x20, &scan);
  ASSERT_EQ(scan.items.size(), 1u);
  EXPECT_EQ(std::string(Text(scan.items[0]->data)), "C:\\WINDOWS\\Help\\hosts");
  EXPECT_EQ(scan.items[0]->level, 3);
  EXPECT_EQ(Repair(m_module, scan.items[0]), 1);
  EXPECT_FALSE(FileOnMachine("C:\\WINDOWS\\Help\\hosts"));
}

TEST_F(HostsFileTest, DataBasePathNamesTheHostsFolder) {
  // The value is an expandable string, so %SystemRoot% has to be resolved before HOSTS is appended
  // to the folder.
  m_builder.String(platform::kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters",
                   "DataBasePath", "%SystemRoot%\\hostsdir", platform::kRegExpandSz);
  m_builder.File("C:\\WINDOWS\\hostsdir\\HOSTS", "10.0.0.1 moved.example\r\n");
  Open("127.0.0.1 localhost\r\n");
  FixScanResult scan;
  testing::SelectiveScan(m_module, 0x20, &scan);
  // The line and the whole-file finding belong to the moved file. The one at the usual place is
  // harmless and would have given none.
  ASSERT_EQ(scan.items.size(), 2u);
  EXPECT_EQ(std::string(Text(scan.items[0]->data)), "C:\\WINDOWS\\hostsdir\\HOSTS");
}

}  // namespace
}  // namespace talvor
