// The process scan on described machines: the facts of each process, the
// built-in rules, the library, the file facts, cloud and trust.
#include <gtest/gtest.h>

#include "../online/fake_cloud_library.h"
#include "system/file_facts.h"
#include "engine/vocabulary.h"
#include "process_test_support.h"
#include "scanners/system/task_module.h"

namespace talvor {
namespace {

using machine::BuiltProcess;
using machine::MachineBuilder;
using machine::ScopedPlatform;
using namespace testing;

// A test describes its machine in builder, opens it and scans. Unlike the repair tests, the scope
// is handed to the test, which must keep it in a local for as long as it scans.
class TaskScanTest : public ::testing::Test {
 protected:
  std::unique_ptr<ScopedPlatform> Open() { return std::make_unique<ScopedPlatform>(builder.Open()); }
  // Loads into a fresh result each time, so items of one scan can't mix with those of another.
  ScanResult ScanNow() {
    ScanResult result;
    module.Load(result.items);
    return result;
  }
  SettingsGuard settings;
  MachineBuilder builder;
  CTaskModule module;
};

TEST_F(TaskScanTest, AProcessCarriesItsImageCommandLineOwnerAndMemory) {
  BuiltProcess p = Proc(1234, kSystem32 + "\\ctfmon.exe", kSystem32 + "\\ctfmon.exe /n");
  p.owner = "ZhangWei";
  // VersionedPe supplies the version resource from which the description, company and file version
  // below are read. Without this file those facts would be missing.
  builder.File(kSystem32 + "\\ctfmon.exe", VersionedPe()).Process(p);
  auto platform = Open();
  ScanResult scan = ScanNow();
  ASSERT_EQ(scan.items.size(), 1u);
  const HIJACK_INFO* item = scan.items[0];
  EXPECT_EQ(item->group, 1u);
  EXPECT_STREQ(Text(item->groupCode), "100");
  EXPECT_EQ(item->number2, 1234u);
  EXPECT_STREQ(Text(item->name), "ctfmon.exe");
  EXPECT_EQ(Text(item->data), kSystem32 + "\\ctfmon.exe");
  EXPECT_EQ(Text(item->filePath), kSystem32 + "\\ctfmon.exe");
  EXPECT_EQ(Text(item->value), kSystem32 + "\\ctfmon.exe /n");
  // Fields are reused by this module: keyPath carries the owner and clsid carries the memory text.
  EXPECT_STREQ(Text(item->keyPath), "ZhangWei");
  EXPECT_STREQ(Text(item->clsid), "5.00MB");
  EXPECT_EQ(item->level, 3);
  EXPECT_STREQ(Text(item->description), "CTF Loader");  // from the version resource
  // The detail lines have fixed positions. Other tests here address 6 (size), 8 (digest), 9
  // (advice) and 10 (repair method) by index, so an inserted line would shift them all.
  EXPECT_STREQ(Text(item->details[0]), "名称:ctfmon.exe");
  EXPECT_STREQ(Text(item->details[1]), "组别:100 - 进程项");
  EXPECT_EQ(Text(item->details[2]), "路径:" + kSystem32 + "\\ctfmon.exe");
  EXPECT_EQ(Text(item->details[3]), "命令行:" + kSystem32 + "\\ctfmon.exe /n");
  EXPECT_STREQ(Text(item->details[4]), "文件描述:CTF Loader");
  EXPECT_STREQ(Text(item->details[5]), "出品公司:Microsoft Corporation");
  // rfind with position 0 tests for a prefix; the size itself is left open.
  EXPECT_EQ(std::string(Text(item->details[6])).rfind("文件大小:", 0), 0u);
  EXPECT_STREQ(Text(item->details[7]), "文件版本:5.1.2600.5512");
  // Checks the length alone: the label's bytes plus the 32 hex digits of an MD5.
  EXPECT_EQ(std::string(Text(item->details[8])).size(), std::string("MD5值:").size() + 32);
  EXPECT_STREQ(Text(item->details[9]), kAdviceUnknown);
  EXPECT_STREQ(Text(item->details[10]), "修复方式:如果您选择修复此项，我们将结束该进程");
}

TEST_F(TaskScanTest, SystemProcessesUpToTwentyAreNotListed) {
  // Ids 0, 4, 8 and 20 are all left out and 21 is the first one listed, which pins the limit from
  // both sides.
  builder.Process(Proc(0, "", "", 0)).Process(Proc(4, "", "", 0)).Process(Proc(8, "", "", 0));
  builder.Process(Proc(20, "C:\\x.exe")).Process(Proc(21, "C:\\y.exe"));
  auto platform = Open();
  ScanResult scan = ScanNow();
  ASSERT_EQ(scan.items.size(), 1u);
  EXPECT_EQ(scan.items[0]->number2, 21u);
}

TEST_F(TaskScanTest, ARundllProcessStandsForTheDllItRuns) {
  // Three command lines: a quoted DLL path, an unquoted one after a full rundll32 path, and none
  // at all. In the first two the comma before the entry name ends the DLL path.
  builder.Process(Proc(300, kSystem32 + "\\rundll32.exe", "rundll32.exe \"C:\\dir\\x.dll\",Entry"))
      .Process(Proc(301, kSystem32 + "\\rundll32.exe", kSystem32 + "\\rundll32.exe C:\\dir\\y.dll,Start"))
      .Process(Proc(302, kSystem32 + "\\rundll32.exe", "rundll32.exe"));
  auto platform = Open();
  ScanResult scan = ScanNow();
  ASSERT_EQ(scan.items.size(), 3u);
  EXPECT_STREQ(Text(scan.items[0]->filePath), "C:\\dir\\x.dll");
  EXPECT_STREQ(Text(scan.items[0]->data), "C:\\dir\\x.dll");
  // Just the paths switch to the DLL. The command line stays whole, and the name stays that of the
  // process, which is what the library's first field is matched against.
  EXPECT_STREQ(Text(scan.items[0]->value), "rundll32.exe \"C:\\dir\\x.dll\",Entry");
  EXPECT_STREQ(Text(scan.items[0]->name), "rundll32.exe");
  EXPECT_STREQ(Text(scan.items[1]->filePath), "C:\\dir\\y.dll");
  // Without a DLL and an entry the process is its own image.
  EXPECT_EQ(Text(scan.items[2]->filePath), kSystem32 + "\\rundll32.exe");
}

TEST_F(TaskScanTest, TheHostAndSelfProtectingAntivirusProcessesAreSafe) {
  // Two processes named avp.exe, differing in letter case and in access. The one that refuses
  // access becomes level 1 and the one that opens stays at 3, so the name alone is not enough.
  BuiltProcess guarded = Proc(401, "C:\\AV\\avp.exe");
  guarded.accessDenied = true;
  BuiltProcess open = Proc(402, "C:\\AV2\\AVP.EXE");
  builder.Process(Proc(400, kHostImage)).Process(guarded).Process(open).Process(Proc(403, "C:\\AV\\kav.exe"));
  auto platform = Open();
  ScanResult scan = ScanNow();
  ASSERT_EQ(scan.items.size(), 4u);
  EXPECT_EQ(scan.items[0]->level, 1);  // the host's own process
  EXPECT_EQ(scan.items[1]->level, 1);  // refuses full access
  EXPECT_EQ(scan.items[2]->level, 3);  // opens with full access
  EXPECT_EQ(scan.items[3]->level, 3);
  EXPECT_STREQ(Text(scan.items[0]->details[9]), kAdviceSafe);
}

TEST_F(TaskScanTest, MemoryUseIsShownInSteps) {
  // A larger unit is taken only above 1024: 1024 bytes stay in Byte, while 1025 / 1024 shows as
  // 1.00KB and 1536 / 1024 as 1.50KB. GB is the last unit, so 5 << 40 bytes come out as 5120.00GB.
  const struct {
    uint64_t bytes;
    const char* text;
  } cases[] = {{5242880, "5.00MB"}, {1024, "1024.00Byte"}, {1025, "1.00KB"}, {1536, "1.50KB"},
               {3ull << 30, "3.00GB"}, {5ull << 40, "5120.00GB"}};
  for (const auto& c : cases) EXPECT_EQ(CTaskModule::MemoryText(c.bytes), c.text) << c.bytes;
}

TEST_F(TaskScanTest, TheLibraryRatesByNameAndOptionalPath) {
  // A record holds name, path, description and level. An empty path matches anywhere; a given one,
  // with %System% expanded, must match as well. Process 500 is written in capitals to show that
  // letter case doesn't count.
  builder.EngineFile("LibTask.dat", InvertedLibrary("{ctfmon.exe},{%System%\\ctfmon.exe},{文字服务},{0}\r\n"
                                                    "{any.exe},{},{任何位置},{1}\r\n"
                                                    "{late.exe},{},{first},{6}\r\n"
                                                    "{late.exe},{},{second},{}\r\n"))
      .Process(Proc(500, "C:\\WINDOWS\\SYSTEM32\\CTFMON.EXE"))
      .Process(Proc(501, "C:\\Temp\\ctfmon.exe"))
      .Process(Proc(502, "D:\\x\\any.exe"))
      .Process(Proc(503, "C:\\late.exe"));
  auto platform = Open();
  ScanResult scan = ScanNow();
  ASSERT_EQ(scan.items.size(), 4u);
  // Indices follow the order in which the processes were added: 500 matches name and path and gets
  // 0, while 502 matches the record without a path and gets 1.
  EXPECT_EQ(scan.items[0]->level, 0);
  EXPECT_STREQ(Text(scan.items[0]->description), "文字服务");
  EXPECT_EQ(scan.items[1]->level, 3);  // the same name at another path
  EXPECT_EQ(scan.items[2]->level, 1);
  // A later record without a level keeps the level and takes its description.
  EXPECT_EQ(scan.items[3]->level, 6);
  EXPECT_STREQ(Text(scan.items[3]->description), "second");
  // Matching goes on after the first hit: late.exe takes level 6 from its first record and
  // "second" from its second. Tick, advice and repair text follow the final level.
  EXPECT_EQ(scan.items[3]->ticked, 1u);
  EXPECT_STREQ(Text(scan.items[3]->details[9]), kAdviceDanger);
  EXPECT_STREQ(Text(scan.items[3]->repairMethod),
               "如果您选择修复此项，我们将彻底删除该进程，并清除相关文件");
}

TEST_F(TaskScanTest, LevelsTwoAndFourTakeTheirRepairTexts) {
  // Neither record has a description or a path, so what differs between the two items comes from
  // the level.
  builder.EngineFile("LibTask.dat", InvertedLibrary("{two.exe},{},{},{2}\r\n{four.exe},{},{},{4}\r\n"))
      .Process(Proc(600, "C:\\two.exe"))
      .Process(Proc(601, "C:\\four.exe"));
  auto platform = Open();
  ScanResult scan = ScanNow();
  ASSERT_EQ(scan.items.size(), 2u);
  EXPECT_STREQ(Text(scan.items[0]->repairMethod), "恶意程序建议删除");
  EXPECT_EQ(scan.items[0]->ticked, 1u);
  // The short repair text and the detail line are chosen separately. Level 2 is ticked and advised
  // for deletion, yet its detail line speaks of ending the process; level 4 announces the removal
  // of its files too.
  EXPECT_STREQ(Text(scan.items[0]->details[10]), "修复方式:如果您选择修复此项，我们将结束该进程");
  EXPECT_STREQ(Text(scan.items[1]->repairMethod), "建议结束进程");
  EXPECT_STREQ(Text(scan.items[1]->details[10]),
               "修复方式:如果您选择修复此项，我们将彻底删除该进程，并清除相关文件");
}

TEST_F(TaskScanTest, AProcessWhoseImageIsGoneIsListedAndSaysSo) {
  // No File call describes this image, so the size line turns into the not-found text and the
  // digest line stays empty. The name still comes from the path.
  builder.Process(Proc(700, "C:\\gone\\ghost.exe", "C:\\gone\\ghost.exe -q"));
  auto platform = Open();
  ScanResult scan = ScanNow();
  ASSERT_EQ(scan.items.size(), 1u);
  EXPECT_STREQ(Text(scan.items[0]->name), "ghost.exe");
  EXPECT_STREQ(Text(scan.items[0]->details[6]), kDetailFileNotFound);
  EXPECT_STREQ(Text(scan.items[0]->details[8]), "");
}

TEST_F(TaskScanTest, AProcessThatCannotBeOpenedKeepsItsSnapshotName) {
  // With no image path, the name has to be set by hand, as the snapshot would report it. The other
  // facts are cleared to match a process that can't be read.
  BuiltProcess hidden = Proc(800, "");
  hidden.name = "hidden.exe";
  hidden.commandLine.clear();
  hidden.owner.clear();
  hidden.workingSet = 0;
  builder.Process(hidden);
  auto platform = Open();
  ScanResult scan = ScanNow();
  ASSERT_EQ(scan.items.size(), 1u);
  EXPECT_STREQ(Text(scan.items[0]->name), "hidden.exe");
  EXPECT_STREQ(Text(scan.items[0]->filePath), "");
  EXPECT_STREQ(Text(scan.items[0]->keyPath), "");
  // A working set of 0 gives an empty memory text.
  EXPECT_STREQ(Text(scan.items[0]->clsid), "");
}

TEST_F(TaskScanTest, CommandLinesAreTakenAsReadUnlessTheyAreKernelPaths) {
  // "C:\long.exe " has 12 characters, so this command line is 312 long and must be cut to the 259
  // expected below.
  const std::string longTail(300, 'a');
  builder.Process(Proc(900, kSystem32 + "\\smss.exe", "\\SystemRoot\\System32\\smss.exe", 4))
      .Process(Proc(901, "C:\\Program Files\\App\\app.exe", "\"C:\\Program Files\\App\\app.exe\" -x"))
      .Process(Proc(902, "C:\\long.exe", "C:\\long.exe " + longTail));
  auto platform = Open();
  ScanResult scan = ScanNow();
  ASSERT_EQ(scan.items.size(), 3u);
  // The \SystemRoot form is turned into a drive path, while the quoted command line of the next
  // process keeps its quotes and arguments.
  EXPECT_EQ(Text(scan.items[0]->value), kSystem32 + "\\smss.exe");
  EXPECT_STREQ(Text(scan.items[1]->value), "\"C:\\Program Files\\App\\app.exe\" -x");
  EXPECT_EQ(std::string(Text(scan.items[2]->value)).size(), 259u);  // the value buffer
}

TEST_F(TaskScanTest, KernelImagePathsArePutIntoWindowsForm) {
  builder.Process(Proc(950, "\\SystemRoot\\System32\\smss.exe", "", 4))
      .Process(Proc(951, "\\??\\C:\\WINDOWS\\system32\\winlogon.exe", "", 950));
  auto platform = Open();
  ScanResult scan = ScanNow();
  ASSERT_EQ(scan.items.size(), 2u);
  EXPECT_STREQ(Text(scan.items[0]->data), "C:\\WINDOWS\\System32\\smss.exe");
  EXPECT_STREQ(Text(scan.items[1]->data), "C:\\WINDOWS\\system32\\winlogon.exe");
}

// A trust library that vouches for one file.
uint32_t TrustOne(const char* path) { return std::string(path) == "C:\\trusted.exe"; }
uint32_t TrustNone(const char*) { return 0; }
// Answers lookups by entry name the way a loaded library would, with null for a name it doesn't
// have. Both file checks lead to TrustOne, the resource signature check to TrustNone.
void* TrustEntry(const char* name) {
  const std::string entry = name;
  if (entry == "CheckFileTrustA" || entry == "CheckFileTrustW") return reinterpret_cast<void*>(&TrustOne);
  if (entry == "ValidateKovoResourceSignA") return reinterpret_cast<void*>(&TrustNone);
  return nullptr;
}

TEST_F(TaskScanTest, TheTrustLibraryLowersDangerousAndUnknownProcessesToSafe) {
  // The bytes are no real library; the entries come from TrustEntry through ScopedTrust, which has
  // to be in place before the scan.
  builder.EngineFile("Kovoverify.dll", "stand-in")
      .EngineFile("LibTask.dat", InvertedLibrary("{trusted.exe},{},{},{6}\r\n"))
      .Process(Proc(1000, "C:\\trusted.exe"))
      .Process(Proc(1001, "C:\\other.exe"));
  auto platform = Open();
  ScopedTrust trust(&TrustEntry);
  ScanResult scan = ScanNow();
  ASSERT_EQ(scan.items.size(), 2u);
  // The library rates trusted.exe 6; being vouched for brings it down to 1 and clears its tick.
  // TrustOne rejects other.exe, which therefore keeps 3.
  EXPECT_EQ(scan.items[0]->level, 1);
  EXPECT_EQ(scan.items[0]->ticked, 0u);
  EXPECT_EQ(scan.items[1]->level, 3);
}

TEST_F(TaskScanTest, TheCloudRatesByTheDigestOfTheImage) {
  builder.File("C:\\bad.exe", "malicious bytes")
      .File("C:\\fine.exe", "fine bytes")
      .Process(Proc(1100, "C:\\bad.exe"))
      .Process(Proc(1101, "C:\\fine.exe"));
  FakeCloud fake;
  std::string badMd5;
  {
    auto platform = Open();
    // The digest is computed through the open machine, inside its own block, so that this scope
    // has ended before ScopedFakeCloud opens the machine again.
    ASSERT_TRUE(FileMd5Hex("C:\\bad.exe", &badMd5, 33, kMd5LimitStartup));
  }
  // The answer covers just the digest of bad.exe. fine.exe gets no rating from the cloud and must
  // stay at 3.
  fake.answers.push_back({Result(badMd5, 7, u"木马")});
  ScopedFakeCloud cloud(&fake, builder.Open());
  Settings().scanQueryMode = QUERY_CLOUD;
  ScanResult scan = ScanNow();
  ASSERT_EQ(scan.items.size(), 2u);
  // The cloud's 7 arrives as level 6, so the cloud's scale is not the item's scale.
  EXPECT_EQ(scan.items[0]->level, 6);
  EXPECT_STREQ(Text(scan.items[0]->description), "木马");
  EXPECT_EQ(scan.items[1]->level, 3);
  // Both images were asked about, although one was answered.
  EXPECT_EQ(fake.entries.size(), 2u);
}

TEST_F(TaskScanTest, AnOfflineInstallationOrEmptyMachineHasNoProcesses) {
  auto platform = Open();
  EXPECT_TRUE(ScanNow().items.empty());
}

}  // namespace
}  // namespace talvor
