// The scan of the service module and of the service listing: the file of a
// service, the library, cloud and trust, detail lines and advice.
#include <gtest/gtest.h>

#include "engine/settings.h"
#include "engine/statics.h"
#include "engine/vocabulary.h"
#include "platform/machine/builtin_helpers.h"
#include "tests/online/fake_cloud_library.h"
#include "tests/services/service_test_support.h"

namespace talvor {
namespace {

using namespace platform;
using machine::MachineBuilder;
using machine::ScopedPlatform;
using testing::ScanResult;
using testing::Spec;

// Checks how installed services become rated records, using an imitation machine that each test
// describes itself. Services, files and library records go into the builder first, then Open()
// turns them into a platform, and a scan through the module or a listing through CSrvList reads
// it. The tests look records up by service name and compare their fields and numbered detail
// lines. Order matters: what is added to the builder after Open() needs another Open(), and the
// returned pointer has to stay in a local until the scan is done. GoogleTest builds a fresh
// fixture for each test, so builder and module start anew.
class SrvScanTest : public ::testing::Test {
 protected:
  // The caller owns the result. Without a local to hold it, the ScopedPlatform would be destroyed
  // at the end of the statement, before the scan runs.
  std::unique_ptr<ScopedPlatform> Open() { return std::make_unique<ScopedPlatform>(builder.Open()); }
  // Declared first, so it is constructed before the builder and the module and destroyed after
  // them. Tests write to the global Settings() without undoing it themselves.
  testing::SettingsGuard settings;
  MachineBuilder builder;
  CSrvModule module;
};

TEST_F(SrvScanTest, TheServiceDllComesBeforeTheImagePath) {
  machine::ServiceSpec spec = Spec("%SystemRoot%\\system32\\svchost.exe -k netsvcs", kServiceRunning, 900);
  spec.type = kServiceWin32ShareProcess;
  spec.start = kServiceDemandStart;
  // The image path names the shared host svchost.exe, which says nothing about this service; the
  // DLL is what the record has to point to.
  spec.serviceDll = "%SystemRoot%\\system32\\wuauserv.dll";
  spec.displayName = "Automatic Updates";
  builder.Service("wuauserv", spec).File("C:\\WINDOWS\\system32\\wuauserv.dll", "MZ dll");
  auto p = Open();
  ScanResult scan = testing::ScanServices(module);
  HIJACK_INFO* item = testing::FindService(scan.items, "wuauserv");
  ASSERT_NE(item, nullptr);
  EXPECT_STREQ(Text(item->data), "C:\\WINDOWS\\system32\\wuauserv.dll");
  // Case is ignored here, unlike for data above, because resolving a path can change the case of
  // the Windows folder: see "c:\\windows" in the image path cases.
  EXPECT_TRUE(EqualsNoCase(Text(item->filePath), "C:\\WINDOWS\\system32\\wuauserv.dll")) << Text(item->filePath);
  EXPECT_STREQ(Text(item->keyPath), "SYSTEM\\CurrentControlSet\\Services\\wuauserv");
  EXPECT_EQ(item->rootKey, 0u);
  EXPECT_EQ(item->group, kSrvGroup);
  EXPECT_STREQ(Text(item->groupCode), "O23");
  EXPECT_STREQ(Text(item->description), "Automatic Updates");  // no Description: the display name
  // The manager's facts in the module-defined fields.
  EXPECT_EQ(item->kind, kServiceWin32ShareProcess);
  EXPECT_EQ(item->number1, kServiceDemandStart);
  EXPECT_EQ(item->number2, 900u);
  // The host's command line is kept as registered, with %SystemRoot% unexpanded, although data and
  // filePath hold the DLL.
  EXPECT_STREQ(Text(item->text2), "%SystemRoot%\\system32\\svchost.exe -k netsvcs");
  EXPECT_STREQ(Text(item->text3), "Automatic Updates");
  EXPECT_STREQ(Text(item->text4), "running");
}

TEST_F(SrvScanTest, ImagePathsGiveTheirFiles) {
  struct Case {
    const char* name;
    const char* imagePath;
    const char* file;
  } cases[] = {
      {"sysroot", "\\SystemRoot\\System32\\drivers\\x.sys", "c:\\windows\\System32\\drivers\\x.sys"},
      {"sys32", "system32\\x.exe", "c:\\windows\\system32\\x.exe"},
      {"nt", "\\??\\C:\\x\\y.sys", "C:\\x\\y.sys"},
      {"quoted", "\"C:\\Program Files\\Tool\\tool.exe\" /service", "C:\\Program Files\\Tool\\tool.exe"},
      {"unbalanced", "\"C:\\Program Files\\Tool\\tool.exe -k x", "C:\\Program Files\\Tool\\tool.exe"},
      {"stray", "C:\\svc.exe\" run", "C:\\svc.exe"},
      {"twoquotes", "\"\"C:\\a b\\c.exe\"\"", "C:\\a b\\c.exe"},
      {"unknownvar", "%NOSUCHVAR%\\bad.exe", "%NOSUCHVAR%\\bad.exe"},
      {"blank", "   ", ""},
  };
  // All nine services are registered before the one Open(), so a single scan covers the whole
  // table.
  for (const Case& c : cases) builder.Service(c.name, Spec(c.imagePath));
  auto p = Open();
  ScanResult scan = testing::ScanServices(module);
  for (const Case& c : cases) {
    HIJACK_INFO* item = testing::FindService(scan.items, c.name);
    ASSERT_NE(item, nullptr) << c.name;
    EXPECT_STREQ(Text(item->filePath), c.file) << c.name;
    // data keeps quotes, prefixes and arguments as registered and loses just the trailing blanks,
    // so the blank case shrinks from three spaces to an empty string.
    std::string data = c.imagePath;
    while (!data.empty() && data.back() == ' ') data.pop_back();
    EXPECT_EQ(Text(item->data), data) << c.name;
  }
  // A file that is on the machine nowhere says so.
  EXPECT_STREQ(Text(testing::FindService(scan.items, "unknownvar")->details[5]), kDetailFileNotFound);
}

TEST_F(SrvScanTest, AServiceWithoutImagePathIsListedWithItsDisplayName) {
  machine::ServiceSpec spec;
  spec.displayName = "Ghost";
  builder.Service("ghost", spec);
  auto p = Open();
  ScanResult scan = testing::ScanServices(module);
  HIJACK_INFO* item = testing::FindService(scan.items, "ghost");
  ASSERT_NE(item, nullptr);
  EXPECT_STREQ(Text(item->data), "");
  EXPECT_STREQ(Text(item->filePath), "");
  EXPECT_STREQ(Text(item->description), "Ghost");
  // The label stays even when there is no command to put after it, so later lines keep their
  // index.
  EXPECT_STREQ(Text(item->details[2]), "命令行:");
  EXPECT_EQ(item->level, 3);
}

TEST_F(SrvScanTest, DetailLinesAdviceAndRepairText) {
  builder.Service("ctf", Spec("C:\\WINDOWS\\system32\\ctfmon.exe"))
      .File("C:\\WINDOWS\\system32\\ctfmon.exe", testing::VersionedPe());
  auto p = Open();
  ScanResult scan = testing::ScanServices(module);
  HIJACK_INFO* item = testing::FindService(scan.items, "ctf");
  ASSERT_NE(item, nullptr);
  const std::string md5 = Text(item->details[7]);
  const std::vector<std::string> expected = {
      "名称:ctf", "组别:O23 - 系统服务", "命令行:C:\\WINDOWS\\system32\\ctfmon.exe", "文件描述:CTF Loader",
      "出品公司:Microsoft Corporation",
      "文件大小:" + std::to_string(testing::VersionedPe().size() / 1024) + " KB", "文件版本:5.1.2600.5512"};
  for (size_t line = 0; line < expected.size(); ++line)
    EXPECT_EQ(Text(item->details[line]), expected[line]) << line;
  // The label takes 6 bytes and the digest 32 hex digits. The cloud test below cuts the line at
  // the same offset 6.
  EXPECT_EQ(md5.size(), 6 + 32u);
  EXPECT_STREQ(Text(item->details[8]), "");
  EXPECT_STREQ(Text(item->details[9]), "");
  EXPECT_STREQ(Text(item->details[10]), kAdviceUnknown);
  EXPECT_EQ(Text(item->details[11]), std::string("修复方式:") + kSrvRepairPauseOnly);
  EXPECT_STREQ(Text(item->description), "ctf");  // no Description: the display name, which is the name
  EXPECT_EQ(item->ticked, 0u);
}

// name, path and level of the library against what the scan found.
TEST_F(SrvScanTest, TheLibraryRatesByNameAndFileTogether) {
  // The fields of a record are name, file, description and level. The placeholders have to expand
  // to the same path as the service's own spelling: %System%\stock.exe meets
  // %SystemRoot%\system32\stock.exe.
  builder
      .EngineFile("LibSrv.dat",
                  testing::LibSrvImage("{stock},{%System%\\stock.exe},{标准服务},{0}\r\n"
                                       "{other},{%System%\\elsewhere.exe},{不匹配},{0}\r\n"
                                       "{describe},{%Window%\\d.exe},{只有描述},{}\r\n"
                                       "{suspect},{%Program Files%\\s\\s.exe},{可疑},{2}\r\n"
                                       "{evil},{%System%\\evil.exe},{木马},{5}\r\n"))
      .Service("Stock", Spec("%SystemRoot%\\system32\\stock.exe"))
      .Service("other", Spec("%SystemRoot%\\system32\\other.exe"))
      .Service("describe", Spec("C:\\WINDOWS\\d.exe"))
      .Service("suspect", Spec("C:\\Program Files\\s\\s.exe"))
      .Service("evil", Spec("C:\\WINDOWS\\system32\\evil.exe", kServiceRunning, 66));
  auto p = Open();
  ScanResult scan = testing::ScanServices(module);
  // Names match without regard to case: the record says "stock", the service "Stock".
  EXPECT_EQ(testing::FindService(scan.items, "Stock"), nullptr);  // a stock service is not reported
  EXPECT_EQ(scan.items.size(), 5u);       // its slot stays, empty
  // The order ignores case too; by byte value the capital S would put Stock first, at index 0,
  // instead of 3.
  EXPECT_EQ(scan.items[3], nullptr);     // in name order: describe, evil, other, Stock, suspect
  EXPECT_EQ(testing::FindService(scan.items, "other")->level, 3);  // the name alone does not match
  // The record matches but its level field is empty, so the level stays 3 while the description is
  // still taken over.
  EXPECT_EQ(testing::FindService(scan.items, "describe")->level, 3);
  EXPECT_STREQ(Text(testing::FindService(scan.items, "describe")->description), "只有描述");

  HIJACK_INFO* suspect = testing::FindService(scan.items, "suspect");
  EXPECT_EQ(suspect->level, 2);
  EXPECT_EQ(suspect->ticked, 1u);
  EXPECT_STREQ(Text(suspect->repairMethod), "恶意程序建议删除");
  EXPECT_EQ(Text(suspect->details[11]), std::string("修复方式:") + kSrvRepairPauseOnly);
  EXPECT_STREQ(Text(suspect->details[10]), kAdviceSafe);

  HIJACK_INFO* evil = testing::FindService(scan.items, "evil");
  EXPECT_EQ(evil->level, 5);
  EXPECT_EQ(evil->ticked, 1u);
  EXPECT_STREQ(Text(evil->repairMethod), kSrvRepairStop);
  EXPECT_STREQ(Text(evil->details[10]), kAdviceDanger);
  EXPECT_STREQ(Text(evil->description), "木马");
}

// A record that names the file its service runs rates no service of that
// name on another file, and the user is told which file the name belongs to.
TEST_F(SrvScanTest, AStockNameOnAnotherFileIsNotRatedByTheName) {
  // Both files are called spoolsv.exe and differ by folder alone, so a comparison of bare file
  // names would wrongly match.
  builder
      .EngineFile("LibSrv.dat",
                  testing::LibSrvImage("{Spooler},{%System%\\spoolsv.exe},{打印后台处理程序},{0},"
                                       "{%WinSystem%\\spoolsv.exe}\r\n"))
      .Service("Spooler", Spec("C:\\Program Files\\x\\spoolsv.exe"));
  auto p = Open();
  ScanResult scan = testing::ScanServices(module);
  HIJACK_INFO* spooler = testing::FindService(scan.items, "Spooler");
  // Had the record's level 0 been applied, the scan would have left an empty slot and the lookup
  // would give null.
  ASSERT_NE(spooler, nullptr);
  EXPECT_EQ(spooler->level, 3);
  EXPECT_STRNE(Text(spooler->description), "打印后台处理程序");
  EXPECT_EQ(Text(spooler->details[12]), std::string("文件不是预期的文件:C:\\WINDOWS\\system32\\spoolsv.exe"));
}

TEST_F(SrvScanTest, TheListingKeepsStockServicesAndShowsTheFinalRepairText) {
  builder
      .EngineFile("LibSrv.dat", testing::LibSrvImage("{stock},{%System%\\stock.exe},{标准服务},{0}\r\n"
                                                     "{suspect},{%System%\\s.exe},{可疑},{2}\r\n"
                                                     "{risky},{%System%\\r.exe},{风险},{4}\r\n"))
      .Service("stock", Spec("C:\\WINDOWS\\system32\\stock.exe"))
      .Service("suspect", Spec("C:\\WINDOWS\\system32\\s.exe"))
      .Service("risky", Spec("C:\\WINDOWS\\system32\\r.exe"));
  auto p = Open();
  CSrvList listing;
  // The return value signals success and is no count: three services are listed here.
  EXPECT_EQ(listing.List(), 1);
  HIJACK_INFO* stock = testing::FindService(listing.Records(), "stock");
  ASSERT_NE(stock, nullptr);
  EXPECT_EQ(stock->level, 0);
  EXPECT_STREQ(Text(stock->repairMethod), kSrvDefaultService);
  // The listing's lines sit two places earlier than the scan's: advice at 8 and repair text at 9,
  // against 10 and 11.
  EXPECT_EQ(Text(stock->details[9]), std::string("修复方式:") + kSrvDefaultService);
  EXPECT_STREQ(Text(stock->details[8]), kAdviceSafe);
  EXPECT_STREQ(Text(stock->details[10]), "");
  EXPECT_STREQ(Text(testing::FindService(listing.Records(), "suspect")->details[9]), "修复方式:恶意程序建议删除");
  HIJACK_INFO* risky = testing::FindService(listing.Records(), "risky");
  EXPECT_STREQ(Text(risky->repairMethod), "建议结束进程");
  EXPECT_STREQ(Text(risky->details[9]), "修复方式:建议结束进程");
}

TEST_F(SrvScanTest, TheListingUsesTheServiceQueryMode) {
  builder.EngineFile("LibSrv.dat", testing::LibSrvImage("{stock},{%System%\\stock.exe},{标准服务},{0}\r\n"))
      .Service("stock", Spec("C:\\WINDOWS\\system32\\stock.exe"));
  auto p = Open();
  // The two modes get opposite values before either run. If the listing followed the scan mode, it
  // would read the library and give level 0 instead of 3.
  Settings().scanQueryMode = QUERY_LOCAL;
  Settings().serviceQueryMode = QUERY_CLOUD;  // cloud only: the library is not read
  CSrvList listing;
  listing.List();
  EXPECT_EQ(testing::FindService(listing.Records(), "stock")->level, 3);
  ScanResult scan = testing::ScanServices(module);
  EXPECT_EQ(testing::FindService(scan.items, "stock"), nullptr);  // m_srv asks the library (scan mode local)
}

TEST_F(SrvScanTest, ACloudResultIsMatchedByTheMd5LineSeven) {
  builder.Service("tool", Spec("C:\\tool.exe")).File("C:\\tool.exe", "MZ tool bytes");
  auto p = Open();
  ScanResult scan = testing::ScanServices(module);
  HIJACK_INFO* item = testing::FindService(scan.items, "tool");
  const std::string md5 = std::string(Text(item->details[7])).substr(6);
  ASSERT_EQ(md5.size(), 32u);
  // The mismatch is tried first, while the item is still unmatched; a result for another MD5
  // returns 0.
  EXPECT_EQ(module.MatchResult(item, testing::Result(std::string(32, '0'), 7)), 0);
  EXPECT_EQ(module.MatchResult(item, testing::Result(md5, 7, u"木马")), 1);
  // The match sets the item's level to 6, not to the 7 passed to Result.
  EXPECT_EQ(item->level, 6);
}

// A trust library that vouches for one file.
uint32_t CheckTrust(const char* path) { return std::string(path) == "C:\\trusted.exe"; }
// Answers 0 for any path, so CheckTrust alone decides which file is vouched for.
uint32_t NoSign(const char*) { return 0; }
// Looks up an entry point by name and gives null for names it doesn't know. The functions travel
// as void*, so their signatures must agree with the type the caller casts them back to.
void* TrustEntry(const char* name) {
  const std::string entry = name;
  if (entry == "CheckFileTrustA" || entry == "CheckFileTrustW") return reinterpret_cast<void*>(&CheckTrust);
  if (entry == "ValidateKovoResourceSignA") return reinterpret_cast<void*>(&NoSign);
  return nullptr;
}

TEST_F(SrvScanTest, TheTrustLibraryMakesAVouchedFileSafe) {
  // The file's content is mere text; the functions come from TrustEntry, registered below under
  // the same library name.
  builder.EngineFile("Kovoverify.dll", "stand-in")
      .EngineFile("LibSrv.dat", testing::LibSrvImage("{bad},{c:\\trusted.exe},{木马},{6}\r\n"))
      .Service("bad", Spec("C:\\trusted.exe"))
      .Service("plain", Spec("C:\\plain.exe"))
      .File("C:\\trusted.exe", "MZ");
  auto p = Open();
  // The registration lives outside the fixture, so the earlier entry is remembered here and put
  // back right after the scan.
  const machine::BuiltinGetProc previous = machine::FindBuiltinHelper("kovoverify.dll");
  machine::RegisterBuiltinHelper("kovoverify.dll", &TrustEntry);
  ScanResult scan = testing::ScanServices(module);
  if (previous) machine::RegisterBuiltinHelper("kovoverify.dll", previous);
  // The library record alone would give level 6; the vouched file ends at level 1 and unticked.
  EXPECT_EQ(testing::FindService(scan.items, "bad")->level, 1);
  EXPECT_EQ(testing::FindService(scan.items, "bad")->ticked, 0u);
  EXPECT_EQ(testing::FindService(scan.items, "plain")->level, 3);
}

TEST_F(SrvScanTest, EngSrvListAndEngSrvNextWalkTheListing) {
  builder.Service("a", Spec("C:\\a.exe")).Service("b", Spec("C:\\b.exe"));
  auto p = Open();
  ENGLIB_FUNCS table{};
  // The size has to be in the table before EngLib_Init, which receives nothing but the pointer.
  table.size = ENGLIB_FUNCS_SIZE;
  ASSERT_EQ(EngLib_Init(&table), 1);
  EXPECT_EQ(table.EngSrvList(0), 1);
  // The caller holds the cursor. It goes to 1 with "a", to 2 with the null record pointer and to 3
  // on the call past the end, so a failed call advances it as well.
  uint32_t position = 0;
  SRV_INFO* record = nullptr;
  ASSERT_EQ(table.EngSrvNext(&position, &record), 1);
  EXPECT_STREQ(Text(record->name), "a");
  EXPECT_EQ(table.EngSrvNext(&position, nullptr), 0);  // no pointer: nothing stored, still moves on
  EXPECT_EQ(position, 2u);
  EXPECT_EQ(table.EngSrvNext(&position, &record), 0);  // past the end
  EXPECT_EQ(position, 3u);
  EXPECT_EQ(table.EngSrvNext(nullptr, &record), 0);
  // A new listing sees a service added since.
  builder.Service("c", Spec("C:\\c.exe"));
  // The first platform is still alive here; as locals the two are destroyed in reverse order, the
  // newer one first.
  auto again = Open();
  table.EngSrvList(0);
  // Set by hand because the cursor stood at 3; index 2 skips "a" and "b" and lands on the added
  // service.
  position = 2;
  ASSERT_EQ(table.EngSrvNext(&position, &record), 1);
  EXPECT_STREQ(Text(record->name), "c");
}

}  // namespace
}  // namespace talvor
