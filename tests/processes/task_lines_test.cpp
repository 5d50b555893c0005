// The report and machine lines of processes, and the module's road through
// the engine: EngLoad, the report, EngRemove.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/engine.h"
#include "process_test_support.h"
#include "scanners/system/task_module.h"
#include "system/file_facts.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using machine::ScopedPlatform;
using namespace testing;

// Processes found by CTaskModule are turned into a report line for people and a machine line with
// fields split by bars, and both are compared as whole strings. Two tests call the module
// directly, one with a loaded item and one with a record made by hand. The last goes through the
// engine: EngLoad fills the list, EngGetReport2 writes it, EngGetNext hands out an item and
// EngRemove ends it. The engine's list outlives a test, so that test clears it.
class TaskLinesTest : public ::testing::Test {
 protected:
  SettingsGuard settings;
  MachineBuilder builder;
  CTaskModule module;
};

TEST_F(TaskLinesTest, ReportAndMachineLinesOfAProcess) {
  builder.File(kSystem32 + "\\ctfmon.exe", VersionedPe())
      .Process(Proc(1234, kSystem32 + "\\ctfmon.exe", kSystem32 + "\\ctfmon.exe /n"));
  ScopedPlatform platform(builder.Open());
  ScanResult scan;
  module.Load(scan.items);
  ASSERT_EQ(scan.items.size(), 1u);
  char line[520];
  ASSERT_EQ(module.WriteReportLine(scan.items[0], line, sizeof line), 1);
  // The line ends with the command line here; a process without one shows its path instead, as in
  // the engine test below.
  EXPECT_EQ(std::string(line),
            "100 - 未知 - Process: ctfmon.exe [CTF Loader] - " + kSystem32 + "\\ctfmon.exe /n\r\n");
  std::string machine;
  ASSERT_EQ(module.WriteMachineLine(scan.items[0], &machine), 1);
  // Hash and size are computed from the same file, so the expected line follows whatever
  // VersionedPe() builds.
  std::string md5;
  FileMd5Hex(kSystem32 + "\\ctfmon.exe", &md5, 33, kMd5LimitDefault);
  EXPECT_EQ(machine, "O24 - PROCESS:ctfmon.exe|" + kSystem32 + "\\ctfmon.exe|5.1.2600.5512|" +
                         std::to_string(FileSize(kSystem32 + "\\ctfmon.exe")) + "|" + md5 +
                         "|Microsoft Corporation|CTF Loader|\r\n");
  // A cut line keeps its terminator inside the buffer.
  char small[16];
  // Sixteen bytes leave room for 15 and the terminating zero. A cut line still returns 1, so the
  // result does not tell the caller that text was lost.
  ASSERT_EQ(module.WriteReportLine(scan.items[0], small, sizeof small), 1);
  EXPECT_EQ(std::string(small), std::string("100 - 未知 - Pr").substr(0, 15));
}

TEST_F(TaskLinesTest, LinesAreRefusedForOtherGroupsAndPathsWithoutADrive) {
  ScopedPlatform platform(builder.Open());
  // No list holds this record, so the test has to destroy it itself at the end.
  HIJACK_INFO* item = CreateRecord();
  InitRecord(1, item, "100");
  SetText(item->name, "hidden.exe");
  std::string machine;
  // A process without a known file still has its line; a bare name or a
  // device path is no file path and has none.
  EXPECT_EQ(module.WriteMachineLine(item, &machine), 1);
  // Unknown facts leave their fields empty and the size becomes 0, but every bar stays, so a
  // reader can still go by field position.
  EXPECT_EQ(machine, std::string("O24 - PROCESS:hidden.exe|||0||||\r\n"));
  for (const char* path : {"hidden.exe", "\\Device\\x.exe"}) {
    SetText(item->filePath, path);
    EXPECT_EQ(module.WriteMachineLine(item, &machine), 0) << path;
  }
  item->group = 2;
  char line[520];
  EXPECT_EQ(module.WriteReportLine(item, line, sizeof line), 0);
  EXPECT_EQ(module.WriteMachineLine(item, &machine), 0);
  EXPECT_EQ(module.WriteReportLine(nullptr, line, sizeof line), 0);
  DestroyRecord(item);
}

TEST_F(TaskLinesTest, TheEngineScansReportsAndEndsProcesses) {
  // The record has no path and so rates evil.exe in any folder, unlike in the connection listing,
  // where such a record rates nothing. Its 6 becomes the danger text and its third field the
  // description.
  builder.EngineFile("LibTask.dat", InvertedLibrary("{evil.exe},{},{木马},{6}\r\n"))
      .File("C:\\Temp\\evil.exe", "evil")
      .Process(Proc(2100, "C:\\Temp\\evil.exe"))
      .Process(Proc(2101, "C:\\Temp\\other.exe"));
  ScopedPlatform platform(builder.Open());
  ASSERT_EQ(EngLoad(nullptr, TALVOR_MODULE_PROCESSES), 0);
  ASSERT_EQ(EngCount(), 2);
  std::vector<char> report(1 << 16);
  ASSERT_EQ(EngGetReport2(0, report.data(), static_cast<uint32_t>(report.size())), 1);
  const std::string text = report.data();
  const size_t evil = text.find("100 - 高危险 - Process: evil.exe [木马] - C:\\Temp\\evil.exe\r\n");
  const size_t other = text.find("100 - 未知 - Process: other.exe [] - C:\\Temp\\other.exe\r\n");
  ASSERT_NE(evil, std::string::npos) << text;
  ASSERT_NE(other, std::string::npos);
  EXPECT_LT(evil, other);  // dangerous items come first

  uint32_t position = 0;
  HIJACK_INFO* item = nullptr;
  ASSERT_EQ(EngGetNext(&position, &item), 1);
  // This must be an ASSERT: the next step ends the process and deletes its file, so it may only
  // run on the right item.
  ASSERT_STREQ(Text(item->name), "evil.exe");
  // One call ends the process, deletes its file and takes the item off the list, which drops from
  // 2 to 1.
  ASSERT_EQ(EngRemove(item), 1);
  EXPECT_EQ(EngCount(), 1);
  EXPECT_FALSE(FileThere("C:\\Temp\\evil.exe"));
  // Binary mode keeps the \r\n line ends as they were written. The log shows the order: the
  // process first, then its file.
  std::ifstream log(builder.HomeDir() + "/Kovo.log", std::ios::binary);
  std::stringstream logText;
  logText << log.rdbuf();
  EXPECT_EQ(logText.str(), "Task:C:\\Temp\\evil.exe\r\nFile:BootDel: C:\\Temp\\evil.exe\r\n");
  Engine().ClearList();
}

}  // namespace
}  // namespace talvor
