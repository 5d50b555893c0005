// The single-entry queries: their sources in order (trust, name library,
// AppInit_DLLs rules), missing arguments, and the library cache they share
// with the scans.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include "engine/level_queries.h"
#include "platform/machine/machine_builder.h"
#include "run_test_support.h"
#include "scanners/system/srv_module.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using machine::ScopedPlatform;
using namespace platform;
using namespace testing;

// The fields are name, description, level and, where given, the expected file. A level of {0} is a
// real rating, while {} gives none, so the first "dup" record is passed over and the second one
// answers with 2.
const char kRunLibrary[] =
    "{ctfmon.exe},{输入法},{0},{%WinSystem%\\ctfmon.exe}\r\n"
    "{goodapp},{常用软件},{1}\r\n"
    "{bad},{木马},{6}\r\n"
    "{dup},{no level},{}\r\n"
    "{dup},{first with a level},{2}\r\n"
    "{dup},{last},{5}\r\n"
    "{AppInit_DLLs},{known},{1},{C:\\known.dll}\r\n"
    "{AppInit_DLLs},{listed bad},{4},{C:\\Temp\\named.dll}\r\n";

// Here the path comes second, before the description and the level, unlike in the run library. A
// record with {} matches its service but leaves it unrated.
const char kSrvLibrary[] =
    "{xsvc},{%System%\\drivers\\x.sys},{X 驱动},{1}\r\n"
    "{quiet},{%System%\\quiet.exe},{description only},{}\r\n"
    "{stock},{%System%\\stock.exe},{系统服务},{0},{%WinSystem%\\stock.exe}\r\n";

class LevelQueryTest : public ::testing::Test {
 protected:
  // The three programs really exist on the machine, because a file has to be there before its
  // trust is asked about. ghost.exe is left out for that reason.
  LevelQueryTest() {
    builder.EngineFile("LibRun.dat", LibRunImage(kRunLibrary))
        .EngineFile("LibSrv.dat", LibRunImage(kSrvLibrary))
        .EngineFile("LibDefa.dat", ShippedFile("LibDefa.dat"))
        .EngineFile("Kovoverify.dll", "stand-in")
        .File("C:\\own.exe", "MZ own")
        .File("C:\\trusted.exe", "MZ trusted")
        .File("C:\\plain.exe", "MZ plain");
  }
  void SetUp() override {
    platform_ = std::make_unique<ScopedPlatform>(builder.Open());
    // The suite's own signature on one file, the general trust on another;
    // neither is asked about a missing file.
    trust_ = std::make_unique<ScopedTrustLibrary>(std::set<std::string>{"C:\\trusted.exe"},
                                                  std::set<std::string>{"C:\\own.exe", "C:\\ghost.exe"});
  }
  // The trust library is taken away before the platform it was installed on top of, the reverse of
  // SetUp.
  void TearDown() override {
    trust_.reset();
    platform_.reset();
  }
  // Rewrites an engine file with a later change time, as an update would.
  void ReplaceEngineFile(const std::string& name, const std::string& bytes, int secondsLater) {
    // The file is changed on the host while the machine stays open, so the next query has to
    // notice it by itself.
    const std::string path = builder.HomeDir() + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The time is read back after the write and then moved forward, since two writes within one
    // second could otherwise carry the same time and the cached library would look current.
    // Callers pass 10 and then 20, so the second replacement is also newer than the first.
    utimbuf times{info.st_atime, info.st_mtime + secondsLater};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
  }

  SettingsGuard settings;
  MachineBuilder builder;
  std::unique_ptr<ScopedPlatform> platform_;
  std::unique_ptr<ScopedTrustLibrary> trust_;
  CRunModule run;
  CSrvModule srv;
};

struct RunCase {
  const char* name;
  const char* file;  // null: EngGetRunLevel without a file
  uint32_t level;
  int result;
  const char* why;
};

TEST_F(LevelQueryTest, RunLevelAsksItsSourcesInOrder) {
  // The library rates "bad" as 6, so a level of 1 in its rows can only come from a signature. With
  // ghost.exe, which is signed but missing, the 6 comes through. The AppInit_DLLs rows show the
  // rules taking over when the library has no record for the file, or one of 3 or more: named.dll
  // is listed with 4 and ends with 6.
  const RunCase cases[] = {
      {"goodapp", nullptr, 1, 1, "the library rates the name"},
      {"GOODAPP", nullptr, 1, 1, "names compare without case"},
      {"unlisted", nullptr, 3, 0, "nothing known"},
      {"unlisted", "C:\\plain.exe", 3, 0, "an unknown file of an unknown name"},
      {"bad", "C:\\own.exe", 1, 1, "the suite's signature comes before the library"},
      {"bad", "C:\\trusted.exe", 1, 1, "the general trust comes before the library"},
      {"bad", "C:\\ghost.exe", 6, 1, "a missing file is not shown to the trust library"},
      {"dup", nullptr, 2, 1, "the first record that gives a level"},
      {"ctfmon.exe", "C:\\WINDOWS\\system32\\ctfmon.exe", 0, 1, "the expected file"},
      {"ctfmon.exe", "C:\\evil\\ctfmon.exe", 3, 0, "a stock name on another file is not rated"},
      {"ctfmon.exe", nullptr, 0, 1, "asked by name alone, the name rates"},
      {"AppInit_DLLs", "C:\\known.dll", 1, 1, "a library level below 3: no rules"},
      {"appinit_dlls", "C:\\x\\TEMP\\evil.dll", 6, 1, "no library record: the rules rate the file"},
      {"AppInit_DLLs", "C:\\Temp\\named.dll", 6, 1, "a library level of 3 or more: the rules replace it"},
      {"AppInit_DLLs", "C:\\WINDOWS\\system32\\plain.dll", 3, 1,
       "the file is rated, not the machine's (empty) AppInit_DLLs value"},
      {"AppInit_DLLs", "C:\\100%s%n\\a.dll", 3, 1, "a percent sign is taken literally"},
      {"AppInit_DLLs", nullptr, 1, 1, "by name alone: the first record with a level, no rules"},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + (c.file ? c.file : "(no file)") + ": " + c.why);
    // 77 is not a level, so a query that forgets to write shows up. A result of 0 still has to
    // store 3, the level for unknown.
    uint32_t level = 77;
    EXPECT_EQ(RunLevelQuery(run, c.name, &level, c.file), c.result);
    EXPECT_EQ(level, c.level);
  }
}

struct ServerCase {
  const char* name;
  const char* image;
  uint32_t level;
  int result;
  const char* why;
};

TEST_F(LevelQueryTest, ServerLevelAsksItsSourcesInOrder) {
  // Both sides are resolved before they are compared: \SystemRoot\System32\drivers\x.sys and the
  // library's %System%\drivers\x.sys meet at the same path below C:\WINDOWS. A matching name is
  // not enough, as the row with C:\other\x.sys shows.
  const ServerCase cases[] = {
      {"xsvc", "\\SystemRoot\\System32\\drivers\\x.sys", 1, 1, "the image path is resolved below Windows"},
      {"XSVC", "system32\\DRIVERS\\x.sys", 1, 1, "name and path compare without case"},
      {"xsvc", "C:\\other\\x.sys", 3, 0, "the same name on another path"},
      {"quiet", "C:\\WINDOWS\\system32\\quiet.exe", 3, 0, "a record without a level"},
      {"stock", "C:\\WINDOWS\\system32\\stock.exe -k netsvcs", 0, 1, "options are cut from the image path"},
      {"anything", "C:\\trusted.exe", 1, 1, "the trust library vouches for the file"},
      {"anything", "C:\\own.exe", 1, 1, "the suite's own file"},
      {"anything", "C:\\plain.exe", 3, 0, "nothing known"},
  };
  for (const ServerCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.image + ": " + c.why);
    uint32_t level = 77;
    EXPECT_EQ(ServerLevelQuery(srv, c.name, c.image, &level), c.result);
    EXPECT_EQ(level, c.level);
  }
}

// Apart from the null, the arguments would mostly earn a rating: own.exe is signed and "goodapp"
// is listed. The 0 therefore comes from the missing argument and not from an unknown item.
TEST_F(LevelQueryTest, MissingArgumentsWriteNothing) {
  uint32_t level = 77;
  EXPECT_EQ(RunLevelQuery(run, nullptr, &level, "C:\\own.exe"), 0);
  EXPECT_EQ(RunLevelQuery(run, "goodapp", nullptr, nullptr), 0);
  EXPECT_EQ(ServerLevelQuery(srv, nullptr, "C:\\trusted.exe", &level), 0);
  EXPECT_EQ(ServerLevelQuery(srv, "xsvc", nullptr, &level), 0);
  EXPECT_EQ(ServerLevelQuery(srv, "xsvc", "C:\\trusted.exe", nullptr), 0);
  // The variable is not reset between the calls, so this one check covers those above that were
  // given a place for the level.
  EXPECT_EQ(level, 77u);
  // The exported entry points keep the same rule.
  EXPECT_EQ(EngGetRunLevel(nullptr, &level), 0);
  EXPECT_EQ(EngGetRunLevelEx("goodapp", nullptr, nullptr), 0);
  EXPECT_EQ(EngGetServerLevel("xsvc", nullptr, &level), 0);
  EXPECT_EQ(level, 77u);
}

// These calls take no module and use the engine's own ones instead of the fixture's run and srv.
// They must still read the libraries of the machine that is open now.
TEST_F(LevelQueryTest, TheExportedQueriesAnswerFromTheEnginesModules) {
  uint32_t level = 77;
  EXPECT_EQ(EngGetRunLevel("goodapp", &level), 1);
  EXPECT_EQ(level, 1u);
  EXPECT_EQ(EngGetRunLevelEx("bad", &level, "C:\\trusted.exe"), 1);
  EXPECT_EQ(level, 1u);
  EXPECT_EQ(EngGetServerLevel("xsvc", "\\SystemRoot\\System32\\drivers\\x.sys", &level), 1);
  EXPECT_EQ(level, 1u);
}

TEST_F(LevelQueryTest, AChangedLibraryIsReadAgain) {
  uint32_t level = 0;
  EXPECT_EQ(RunLevelQuery(run, "goodapp", &level, nullptr), 1);
  EXPECT_EQ(level, 1u);
  // The stamp is copied before the file changes, so it can be compared with the one after the
  // reload.
  const uint32_t firstStamp = run.Library().Stamp();

  ReplaceEngineFile("LibRun.dat", LibRunImage("{goodapp},{now dangerous},{5}\r\n"), 10);
  EXPECT_EQ(RunLevelQuery(run, "goodapp", &level, nullptr), 1);
  EXPECT_EQ(level, 5u);
  EXPECT_NE(run.Library().Stamp(), firstStamp);

  // A damaged file rates nothing any longer, and a scan shares that cache.
  ReplaceEngineFile("LibRun.dat", "damaged", 20);
  // The level was 5 a moment ago. A damaged library must drop the old records instead of answering
  // from them, so the name falls back to unknown.
  EXPECT_EQ(RunLevelQuery(run, "goodapp", &level, nullptr), 0);
  EXPECT_EQ(level, 3u);
  EXPECT_FALSE(run.Library().HasImage());

  // This is the first server query of the test, so it loads the replaced library and finds 4. The
  // damaged file after it is what makes the cached server library reload.
  ReplaceEngineFile("LibSrv.dat", LibRunImage("{xsvc},{%System%\\drivers\\x.sys},{X},{4}\r\n"), 10);
  EXPECT_EQ(ServerLevelQuery(srv, "xsvc", "\\SystemRoot\\System32\\drivers\\x.sys", &level), 1);
  EXPECT_EQ(level, 4u);
  ReplaceEngineFile("LibSrv.dat", "damaged", 20);
  EXPECT_EQ(ServerLevelQuery(srv, "xsvc", "\\SystemRoot\\System32\\drivers\\x.sys", &level), 0);
  EXPECT_EQ(level, 3u);
}

}  // namespace
}  // namespace talvor
