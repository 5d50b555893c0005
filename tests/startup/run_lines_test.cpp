// The report line and the machine line of startup entries.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/vocabulary.h"
#include "run_test_support.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using machine::ScopedPlatform;
using namespace platform;
using namespace testing;

// These tests scan one described machine and then have the module write single records as text.
// SetUp lays out registry values and files, opens the machine and keeps the records in `scan`,
// where a test finds its item by name. WriteReportLine fills a caller's buffer with the readable
// line, while WriteMachineLine appends a bar-separated line to a string. Both work from the
// record's current fields, so a test can edit a record and write it again.
class RunLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 0xA00000 is 10485760 bytes, exactly 10 MB. With one byte less and with no bytes at all, the
    // three files sit on the edges of the machine line's digest rule.
    builder.File("C:\\WINDOWS\\system32\\ctfmon.exe", VersionedPe())
        .File("C:\\big\\ten.exe", std::string(0xA00000, 'x'))
        .File("C:\\big\\below.exe", std::string(0xA00000 - 1, 'x'))
        .File("C:\\big\\empty.exe", "")
        .String(kHkeyLocalMachine, kRunKey, "ctfmon.exe", "C:\\WINDOWS\\system32\\ctfmon.exe /n")
        .String(kHkeyCurrentUser, kRunOnceKey, "ten", "C:\\big\\ten.exe")
        .String(kHkeyCurrentUser, kRunOnceKey, "below", "C:\\big\\below.exe")
        .String(kHkeyCurrentUser, kRunOnceKey, "empty", "C:\\big\\empty.exe")
        .File(kUserStartup + "\\notes.txt", "notes");
    platform = std::make_unique<ScopedPlatform>(builder.Open());
    scan = Scan(module);
  }
  // The buffer starts full of 'Z', so a line written without its terminator would show extra
  // letters in the comparison.
  std::string ReportLine(const HIJACK_INFO* item, size_t size = 520) {
    std::vector<char> buffer(size, 'Z');
    EXPECT_EQ(module.WriteReportLine(item, buffer.data(), size), 1);
    return buffer.data();
  }
  SettingsGuard settings;
  MachineBuilder builder;
  std::unique_ptr<ScopedPlatform> platform;
  CRunModule module;
  ScanResult scan;
};

TEST_F(RunLinesTest, ReportLines) {
  EXPECT_EQ(ReportLine(scan.Find("ctfmon.exe")),
            "O4 - 未知 - HKLM\\..\\Run: [ctfmon.exe] [CTF Loader] C:\\WINDOWS\\system32\\ctfmon.exe /n\r\n");
  EXPECT_EQ(ReportLine(scan.Find("ten")), "O4 - 未知 - HKCU\\..\\RunOnce: [ten] [] C:\\big\\ten.exe\r\n");
  EXPECT_EQ(ReportLine(scan.Find("notes.txt")),
            "O4 - 未知 - Startup folder: [notes.txt] [] " + kUserStartup + "\\notes.txt\r\n");
  // An empty description is filled from the file's version data when the line is written.
  HIJACK_INFO* ctfmon = scan.Find("ctfmon.exe");
  SetText(ctfmon->description, "");
  ctfmon->level = 6;
  EXPECT_EQ(ReportLine(ctfmon),
            "O4 - 高危险 - HKLM\\..\\Run: [ctfmon.exe] [CTF Loader] C:\\WINDOWS\\system32\\ctfmon.exe /n\r\n");
  SetText(ctfmon->keyPath, "NoBackslash");
  // The 23 bytes count GBK text: 5 for "O4 - ", 6 for the level word, 3 for " - " and 9 for
  // "HKLM\..: ". Without a backslash in the key path there is no last part to put after the dots.
  EXPECT_EQ(ReportLine(ctfmon).substr(0, 23), "O4 - 高危险 - HKLM\\..: ");
}

TEST_F(RunLinesTest, ControlCharactersOfTheEntryAreShownEscaped) {
  HIJACK_INFO* ctfmon = scan.Find("ctfmon.exe");
  SetText(ctfmon->name, "a\r\nO4 - 安全 - HKLM\\..\\Run: [b]");
  SetText(ctfmon->description, "d\te");
  SetText(ctfmon->data, "C:\\x.exe\n\x7F" "1F600;");
  EXPECT_EQ(ReportLine(ctfmon),
            "O4 - 未知 - HKLM\\..\\Run: [a\\x0D\\x0AO4 - 安全 - HKLM\\..\\Run: [b]] [d\\x09e] "
            "C:\\x.exe\\x0A\\u{1F600}\r\n");
}

TEST_F(RunLinesTest, ReportLinesAreCutToTheBuffer) {
  const std::string line = ReportLine(scan.Find("ten"), 12);
  // Of the 12 bytes one goes to the terminator, which leaves 5 + 4 + 2 = 11 for text.
  EXPECT_EQ(line, "O4 - 未知 -");
  EXPECT_EQ(line.size(), 11u);
}

TEST_F(RunLinesTest, NothingIsWrittenForOtherItems) {
  char buffer[64];
  HIJACK_INFO* other = CreateRecord();
  other->group = 1;
  EXPECT_EQ(module.WriteReportLine(other, buffer, sizeof buffer), 0);
  EXPECT_EQ(module.WriteReportLine(nullptr, buffer, sizeof buffer), 0);
  EXPECT_EQ(module.WriteReportLine(scan.items[0], nullptr, 64), 0);
  std::string text;
  EXPECT_EQ(module.WriteMachineLine(other, &text), 0);
  EXPECT_EQ(module.WriteMachineLine(nullptr, &text), 0);
  EXPECT_TRUE(text.empty());
  DestroyRecord(other);
}

TEST_F(RunLinesTest, MachineLines) {
  std::string text = "before\r\n";
  ASSERT_EQ(module.WriteMachineLine(scan.Find("ctfmon.exe"), &text), 1);
  const std::string md5 = Text(scan.Find("ctfmon.exe")->details[8]) + kMd5LabelLength;
  const std::string size = std::to_string(VersionedPe().size());
  EXPECT_EQ(text, "before\r\nO4 - AUTORUN:ctfmon.exe|C:\\WINDOWS\\system32\\ctfmon.exe /n|"
                  "C:\\WINDOWS\\system32\\ctfmon.exe|HKEY_LOCAL_MACHINE\\" +
                      kRunKey + "|5.1.2600.5512|" + size + "|" + md5 +
                      "|Microsoft Corporation|CTF Loader|\r\n");
  text.clear();
  // A Startup file has root key 0, so its key field begins with a bare backslash where a root name
  // would stand.
  module.WriteMachineLine(scan.Find("notes.txt"), &text);
  EXPECT_EQ(text, "O4 - AUTORUN:notes.txt|" + kUserStartup + "\\notes.txt|" + kUserStartup + "\\notes.txt|\\" +
                      kUserStartup + "\\notes.txt||5|4358b5009c67d0e31d7fbf1663fcd3bf|||\r\n");
}

TEST_F(RunLinesTest, MachineLinesHashFilesBelowTenMegabytes) {
  auto md5Field = [&](const char* name) {
    std::string text;
    module.WriteMachineLine(scan.Find(name), &text);
    // name|data|file|key|version|size|md5|...
    size_t at = 0;
    // Each step moves just past the next bar; after six of them `at` is at the start of the
    // digest.
    for (int field = 0; field < 6; ++field) at = text.find('|', at) + 1;
    return text.substr(at, text.find('|', at) - at);
  };
  // The machine line has its own limit of 10 MB, lower than the 20 MB up to which the scan fills
  // its digest line.
  EXPECT_EQ(md5Field("ten"), "");
  EXPECT_EQ(md5Field("below").size(), 32u);
  EXPECT_EQ(md5Field("empty"), "");
}

TEST_F(RunLinesTest, AMachineLineKeepsItsEndWhateverTheNameLength) {
  HIJACK_INFO* item = scan.Find("ctfmon.exe");
  const std::string longName(5000, 'n');
  SetText(item->name, longName);
  std::string text;
  ASSERT_EQ(module.WriteMachineLine(item, &text), 1);
  // 13 is the length of "O4 - AUTORUN:", and the added 1 is the bar after the name.
  EXPECT_TRUE(text.compare(0, 13 + longName.size() + 1, "O4 - AUTORUN:" + longName + "|") == 0);
  EXPECT_EQ(text.substr(text.size() - 14), "|CTF Loader|\r\n");
  EXPECT_EQ(text.find("\r\n"), text.size() - 2);
}

}  // namespace
}  // namespace talvor
