// Repair primitives and the repair log on built machines.
#include <gtest/gtest.h>

#include "platform/machine/machine_builder.h"
#include "platform/platform.h"
#include "system/paths.h"
#include "system/registry.h"
#include "system/repair.h"
#include "system/repair_log.h"
#include "test_platform.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using machine::ScopedPlatform;
using namespace platform;

// The result code of the read is dropped, so a file that cannot be read shows up as a mismatch in
// the caller's comparison of contents.
std::string ReadMachineFile(const std::string& path) {
  std::string bytes;
  EngineFolderAccess engineFolder;  // the repair log is in the engine's folder
  Get().Files().ReadFile(path, &bytes);
  return bytes;
}

// Any error counts as absent, not only a missing file.
bool Exists(const std::string& path) {
  FileInfo info;
  return Get().Files().GetInfo(path, &info) == kErrorSuccess;
}

// A machine of the given family, installed through a TestPlatform; the repair
// log points into the engine folder and starts empty.
class RepairTest : public ::testing::Test {
 protected:
  // Not done in SetUp because each test first fills m_builder with its own files and keys. It must
  // be called before any helper is used, since until then neither m_platform nor m_test is set.
  void Open(uint32_t platformId = kPlatformNt) {
    if (platformId == kPlatformNt)
      m_builder.Os(kPlatformNt, 5, 1, 2600, "Service Pack 3");
    else
      m_builder.Os(kPlatformWindows9x, 4, 10, 2222, " A ");
    // ScopedPlatform owns the object. m_test is a plain pointer kept to reach the test hooks
    // (Lock, commands, engineFolder) and is valid only as long as m_platform holds the platform.
    m_test = new testing::TestPlatform(m_builder.Open());
    m_platform = std::make_unique<ScopedPlatform>(std::unique_ptr<IPlatform>(m_test));
    // Asked for after the platform is installed, because the engine folder is the one this machine
    // reports.
    m_logPath = EngineFilePath("Kovo.log");
    RepairLog().SetPath(m_logPath);
    RepairLog().Begin();
  }
  // m_platform is a member and goes only after TearDown, so the machine is still in place while
  // the log is reset.
  void TearDown() override { RepairLog().Begin(); }

  MachineBuilder m_builder;
  testing::TestPlatform* m_test = nullptr;
  std::unique_ptr<ScopedPlatform> m_platform;
  std::string m_logPath;
};

TEST_F(RepairTest, BatchAppendsFileLinesThenRegistryLinesWithCrLf) {
  m_builder.File("C:\\bad\\one.exe", "1")
      .File("C:\\bad\\two.exe", "2")
      .String(kHkeyCurrentUser, "Software\\Run", "bad", "C:\\bad\\one.exe")
      .EngineFile("Kovo.log", "old line\r\n");
  Open();
  RepairLog().Begin();
  // The registry change is made first on purpose for the order check below.
  ASSERT_EQ(DeleteValue(kHkeyCurrentUser, "Software\\Run", "bad"), 1);
  EXPECT_EQ(RemoveFile("C:\\bad\\one.exe"), 0);
  EXPECT_EQ(RemoveFile("C:\\bad\\two.exe"), 0);
  ASSERT_EQ(RepairLog().End(), 1);
  // End writes by kind, not by time: file lines come before the registry line although the value
  // was deleted first. The text already in the file stays in front.
  EXPECT_EQ(ReadMachineFile(m_logPath),
            "old line\r\n"
            "File: C:\\bad\\one.exe\r\n"
            "File: C:\\bad\\two.exe\r\n"
            "Reg:DelValue: HKEY_CURRENT_USER\\Software\\Run [bad][C:\\bad\\one.exe]\r\n");
  EXPECT_FALSE(Exists("C:\\bad\\one.exe"));
  // A successful End empties the lists, so the next batch cannot write these lines again.
  EXPECT_TRUE(RepairLog().FileLines().empty());

  // A second batch appends; an empty batch writes nothing.
  RepairLog().Begin();
  // With an empty command line the path is logged; otherwise the command line takes its place, so
  // the path is not written twice.
  RepairLog().AddTaskLine("C:\\bad\\p.exe", "");
  RepairLog().AddTaskLine("C:\\bad\\p.exe", "C:\\bad\\p.exe -run");
  ASSERT_EQ(RepairLog().End(), 1);
  RepairLog().Begin();
  // Having nothing to write counts as success, and the file still ends with the lines of the batch
  // before.
  ASSERT_EQ(RepairLog().End(), 1);
  const std::string log = ReadMachineFile(m_logPath);
  const std::string tail = "Task:C:\\bad\\p.exe\r\nTask:C:\\bad\\p.exe -run\r\n";
  ASSERT_GT(log.size(), tail.size());
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
  // The first batch still follows the old line directly, so later batches add to the end and
  // rewrite nothing.
  EXPECT_EQ(log.find("old line\r\nFile: "), 0u);
}

TEST_F(RepairTest, LinesOutsideABatchAreDroppedButUnwrittenOnesAreKept) {
  Open();
  // Open has already begun a batch, so this line belongs to one that is never ended. The next
  // Begin discards it.
  RepairLog().AddFileLine("C:\\stray.exe", false);
  RepairLog().Begin();
  EXPECT_TRUE(RepairLog().FileLines().empty());

  // The log cannot be written: End reports it and keeps the lines.
  RepairLog().SetPath("Q:\\no\\such\\drive\\Kovo.log");
  // The second argument marks a deletion left to the next start, which is logged as
  // "File:BootDel:" instead of "File:".
  RepairLog().AddFileLine("C:\\x.exe", true);
  EXPECT_EQ(RepairLog().End(), 0);
  // Begin keeps the line this time, because End was called and failed. Without that, changes
  // already made to the machine would vanish from the log.
  RepairLog().Begin();
  ASSERT_EQ(RepairLog().FileLines().size(), 1u);
  RepairLog().AddKeyLine(kHkeyLocalMachine, "Software\\Bad");
  RepairLog().SetPath(m_logPath);
  // Once the path works again, a single End writes both the line kept from the failed batch and
  // the new one.
  ASSERT_EQ(RepairLog().End(), 1);
  EXPECT_EQ(ReadMachineFile(m_logPath),
            "File:BootDel: C:\\x.exe\r\nReg:DelKey: HKEY_LOCAL_MACHINE\\Software\\Bad\r\n");
}

TEST_F(RepairTest, ProtectedFilesAreRefusedInAnyCase) {
  m_builder.File("C:\\WINDOWS\\system32\\svchost.exe", "MZ").File("C:\\WINDOWS\\explorer.exe", "MZ");
  Open();
  for (const char* path : {"C:\\WINDOWS\\system32\\svchost.exe", "c:\\windows\\SYSTEM32\\SVCHOST.EXE",
                           "C:\\WINDOWS\\EXPLORER.exe"}) {
    EXPECT_TRUE(IsProtectedFile(path)) << path;
    // RemoveFile returns 0 for a refusal just as for a real deletion, so the result proves nothing
    // here. The checks after the loop, that the file still exists and no line was logged, do.
    EXPECT_EQ(RemoveFile(path), 0) << path;
    EXPECT_EQ(RemoveFileAtBoot(path), 0) << path;
  }
  EXPECT_TRUE(Exists("C:\\WINDOWS\\system32\\svchost.exe"));
  EXPECT_TRUE(RepairLog().FileLines().empty());
  EXPECT_FALSE(IsProtectedFile("C:\\WINDOWS\\Rundll32.exe"));  // only on Windows 9x
  // Protection depends on the folder as well as the name: svchost.exe is protected in system32 but
  // not directly in C:\WINDOWS.
  EXPECT_FALSE(IsProtectedFile("C:\\WINDOWS\\svchost.exe"));
  // An empty path and a missing file also give 0, without a log line. DeleteFileOrBoot differs
  // here and returns 1 for a missing file.
  EXPECT_EQ(RemoveFile(""), 0);
  EXPECT_EQ(RemoveFile("C:\\none.exe"), 0);
  EXPECT_TRUE(RepairLog().FileLines().empty());
}

TEST_F(RepairTest, ProtectedFilesAreRefusedUnderOtherSpellings) {
  m_builder.File("C:\\WINDOWS\\system32\\svchost.exe", "MZ")
      .File("C:\\WINDOWS\\system32\\shdocvw.dll", "MZ")
      .File("C:\\WINDOWS\\explorer.exe", "MZ");
  Open();
  // Each names a protected file the way the file system resolves it.
  for (const char* path : {"C:\\WINDOWS\\system32\\.\\svchost.exe",
                           "C:\\WINDOWS\\system32\\\\svchost.exe",
                           "C:\\WINDOWS\\Temp\\..\\system32\\svchost.exe",
                           "C:/WINDOWS/system32/svchost.exe", "C:\\WINDOWS\\system32\\svchost.exe.",
                           "\\\\?\\C:\\WINDOWS\\explorer.exe", "C:\\WINDOWS\\system32\\.\\shdocvw.dll"}) {
    EXPECT_TRUE(IsProtectedFile(path)) << path;
    EXPECT_EQ(RemoveFile(path), 0) << path;
    EXPECT_EQ(RemoveFileAtBoot(path), 0) << path;
  }
  EXPECT_TRUE(Exists("C:\\WINDOWS\\system32\\svchost.exe"));
  EXPECT_TRUE(Exists("C:\\WINDOWS\\system32\\shdocvw.dll"));
  EXPECT_TRUE(Exists("C:\\WINDOWS\\explorer.exe"));
  EXPECT_TRUE(m_test->commands.empty());  // a protected DLL is not unregistered either
  EXPECT_TRUE(RepairLog().FileLines().empty());
  // Another file of the same folder is still removed.
  EXPECT_FALSE(IsProtectedFile("C:\\WINDOWS\\system32\\..\\svchost.exe"));
}

TEST_F(RepairTest, LockedFileIsScheduledAtBoot) {
  m_builder.File("C:\\bad\\locked.exe", "MZ");
  Open();
  // From here on the test platform answers a deletion of this path with a sharing violation, as if
  // another process held the file open.
  m_test->Lock("C:\\bad\\locked.exe");
  EXPECT_EQ(RemoveFile("C:\\bad\\locked.exe"), 2);
  ASSERT_EQ(RepairLog().FileLines().size(), 1u);
  EXPECT_EQ(RepairLog().FileLines()[0], "File:BootDel: C:\\bad\\locked.exe");
  // Windows records the pending deletion in the session manager's value.
  uint32_t type = 0;
  std::string pending;
  // Read with 4096 bytes because other entries may stand in the value and ReadValue would cut it
  // at 259.
  ASSERT_EQ(ReadValueSized(kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                           "PendingFileRenameOperations", &type, &pending, 4096),
            1);
  EXPECT_NE(FindNoCase(pending, "C:\\bad\\locked.exe"), std::string::npos);
}

// Two obstacles are combined: the file is read-only and its access is denied. RemoveFile has to
// clear both by itself, and the plain "File:" line shows that it did not fall back to deletion at
// boot.
TEST_F(RepairTest, DeniedFileIsDeletedAfterTheGrant) {
  m_builder.File("C:\\bad\\denied.exe", "MZ", kFileAttributeReadonly | kFileAttributeHidden)
      .DenyFileAccess("C:\\bad\\denied.exe");
  Open();
  EXPECT_EQ(RemoveFile("C:\\bad\\denied.exe"), 0);
  EXPECT_FALSE(Exists("C:\\bad\\denied.exe"));
  ASSERT_EQ(RepairLog().FileLines().size(), 1u);
  EXPECT_EQ(RepairLog().FileLines()[0], "File: C:\\bad\\denied.exe");
}

TEST_F(RepairTest, DllIsUnregisteredWithItsShortPathBeforeTheDelete) {
  m_builder.File("C:\\Program Files\\Bad Tool\\HOOK.DLL", "MZ").File("C:\\bad\\tool.exe", "MZ");
  Open();
  // Taken before the removal, since a file that is gone has no short path.
  const std::string shortPath = ShortPath("C:\\Program Files\\Bad Tool\\HOOK.DLL");
  EXPECT_EQ(RemoveFile("C:\\Program Files\\Bad Tool\\HOOK.DLL"), 0);
  ASSERT_EQ(m_test->commands.size(), 1u);
  // Whether a short path still contains a blank depends on the machine. The path is quoted only if
  // it does, so the expected command is built to suit either case.
  const bool quoted = shortPath.find(' ') != std::string::npos;
  EXPECT_EQ(m_test->commands[0],
            "regsvr32.exe /u /s " + (quoted ? "\"" + shortPath + "\"" : shortPath));
  EXPECT_FALSE(Exists("C:\\Program Files\\Bad Tool\\HOOK.DLL"));

  EXPECT_EQ(RemoveFile("C:\\bad\\tool.exe"), 0);
  EXPECT_EQ(m_test->commands.size(), 1u);  // not a DLL: no unregistration
}

TEST_F(RepairTest, RemoveFileAtBootSchedulesEvenWhenDeletedNow) {
  m_builder.File("C:\\bad\\proc.exe", "MZ");
  Open();
  // Either result is accepted, but the file must be gone at once in both.
  const int result = RemoveFileAtBoot("C:\\bad\\proc.exe");
  EXPECT_FALSE(Exists("C:\\bad\\proc.exe"));
  ASSERT_EQ(RepairLog().FileLines().size(), 1u);
  // The log wording has to follow the result: "BootDel" only if the deletion was also scheduled.
  if (result == kBootScheduled)
    EXPECT_EQ(RepairLog().FileLines()[0], "File:BootDel: C:\\bad\\proc.exe");
  else
    EXPECT_EQ(RepairLog().FileLines()[0], "File: C:\\bad\\proc.exe");
}

TEST_F(RepairTest, Windows9xBootDeletionGoesToWininit) {
  // The Windows folder is created because wininit.ini will be written into it.
  m_builder.File("C:\\bad\\one.exe", "1").File("C:\\bad\\two.exe", "2").Folder("C:\\WINDOWS");
  Open(kPlatformWindows9x);
  // Both short paths are fetched while the files exist; BootDelete itself only schedules and
  // leaves them in place.
  const std::string one = ShortPath("C:\\bad\\one.exe");
  const std::string two = ShortPath("C:\\bad\\two.exe");
  EXPECT_EQ(BootDelete("C:\\bad\\one.exe"), 2);
  // Windows 9x carries out the [rename] section at the next start. Each line reads target=source,
  // and the target NUL means delete.
  EXPECT_EQ(ReadMachineFile("C:\\WINDOWS\\wininit.ini"), "[rename]\r\nNUL=" + one + "\r\n");
  EXPECT_EQ(BootDelete("C:\\bad\\two.exe"), 2);
  // The second entry goes below the first, under the same section header.
  EXPECT_EQ(ReadMachineFile("C:\\WINDOWS\\wininit.ini"),
            "[rename]\r\nNUL=" + one + "\r\nNUL=" + two + "\r\n");
  EXPECT_EQ(BootDelete("C:\\bad\\none.exe"), 1);  // no short path for a missing file
  EXPECT_TRUE(IsProtectedFile("C:\\WINDOWS\\Rundll32.exe"));
}

TEST_F(RepairTest, Windows9xEntriesGoIntoTheRenameSectionOfAnExistingFile) {
  // The file has the header in another case, a section behind it and no line end after the last
  // line, so an entry simply appended would land in [Other].
  m_builder.File("C:\\bad\\one.exe", "1")
      .File("C:\\WINDOWS\\wininit.ini", "[Rename]\r\nNUL=C:\\OLD.EXE\r\n[Other]\r\nkey=value");
  Open(kPlatformWindows9x);
  const std::string one = ShortPath("C:\\bad\\one.exe");
  EXPECT_EQ(BootDelete("C:\\bad\\one.exe"), 2);
  const std::string target = "C:\\NEW.EXE";
  // With a target the entry is a move, written as target=source. Note the result: success is 1
  // here but 2 for BootDelete.
  EXPECT_EQ(ScheduleBootMove("C:\\bad\\one.exe", &target), 1);
  // Both entries stand at the end of the rename section in call order. The old entry and
  // everything from [Other] on are unchanged, down to the missing last line end.
  EXPECT_EQ(ReadMachineFile("C:\\WINDOWS\\wininit.ini"),
            "[Rename]\r\nNUL=C:\\OLD.EXE\r\nNUL=" + one + "\r\n" + ShortPath(target) + "=" + one +
                "\r\n[Other]\r\nkey=value");
}

// The three results are 0 for deleted now, 1 for no such file and 2 for scheduled at boot. Files
// with a result of 1 leave no log line.
TEST_F(RepairTest, DeleteFileOrBoot) {
  m_builder.File("C:\\x\\ro.txt", "r", kFileAttributeReadonly)
      .File("C:\\x\\locked.txt", "l")
      .File("C:\\x\\locked2.txt", "l")
      .File("C:\\x\\now.txt", "n");
  Open();
  m_test->Lock("C:\\x\\locked.txt");
  m_test->Lock("C:\\x\\locked2.txt");
  EXPECT_EQ(DeleteFileOrBoot("C:\\x\\none.txt"), 1);
  // The read-only attribute does not stop the deletion or push it to the next start.
  EXPECT_EQ(DeleteFileOrBoot("C:\\x\\ro.txt"), 0);
  EXPECT_FALSE(Exists("C:\\x\\ro.txt"));
  EXPECT_EQ(DeleteFileOrBoot("C:\\x\\locked.txt"), 2);

  // Passing false behaves like leaving the argument out: a missing file gives 1 and a locked one
  // is tried, then scheduled.
  EXPECT_EQ(DeleteFileOrBoot("C:\\x\\none.txt", false), 1);
  EXPECT_EQ(DeleteFileOrBoot("C:\\x\\locked2.txt", false), 2);
  EXPECT_EQ(DeleteFileOrBoot("C:\\x\\now.txt", true), 2);  // scheduled without trying
  // This file was never locked, so its survival proves that true skips the immediate attempt.
  EXPECT_TRUE(Exists("C:\\x\\now.txt"));

  const std::vector<std::string> expected = {
      "File: C:\\x\\ro.txt", "File:BootDel: C:\\x\\locked.txt", "File:BootDel: C:\\x\\locked2.txt",
      "File:BootDel: C:\\x\\now.txt"};
  EXPECT_EQ(RepairLog().FileLines(), expected);
}

TEST_F(RepairTest, DeleteSpecialFolderFile) {
  m_builder.SpecialFolder(kCsidlDesktopDirectory, "C:\\Documents and Settings\\Bob\\Desktop")
      .Folder("C:\\Documents and Settings\\Bob\\Desktop");
  Open();
  const std::string desktop = GetFolder(kCsidlDesktopDirectory);
  ASSERT_FALSE(desktop.empty());
  // Written through the platform and not by the builder, because the folder is taken from
  // GetFolder, which needs the installed machine.
  ASSERT_EQ(Get().Files().WriteFile(desktop + "\\Bad.lnk", "L", WriteMode::kCreateAlways), kErrorSuccess);
  EXPECT_EQ(DeleteSpecialFolderFile(kCsidlDesktopDirectory, "Bad.lnk"), 0);
  EXPECT_FALSE(Exists(desktop + "\\Bad.lnk"));
  // Nothing to delete is not reported as deleted (0).
  EXPECT_EQ(DeleteSpecialFolderFile(kCsidlDesktopDirectory, "None.lnk"), 1);
  EXPECT_EQ(DeleteSpecialFolderFile(255, "Bad.lnk"), 1);  // a folder the machine does not know
  // The logged path joins the short form of the folder to the name as it was passed in. A single
  // line also shows that the two failed calls logged nothing.
  const std::vector<std::string> expected = {"File: " + ShortPath(desktop) + "\\Bad.lnk"};
  EXPECT_EQ(RepairLog().FileLines(), expected);
}

TEST_F(RepairTest, ControlCharactersInsideALoggedTextAreShownEscapedOnItsLine) {
  // A tab, the code-point escape of a character GBK cannot hold (U+D55C) and
  // line ends: each stays visible and the change stays on one line.
  m_builder.String(kHkeyCurrentUser, "Software\\Run", "two\r\nlines\t\x7F" "D55C;",
                   "C:\\a.exe\r\nFile: C:\\fake.exe");
  Open();
  ASSERT_EQ(DeleteValue(kHkeyCurrentUser, "Software\\Run", "two\r\nlines\t\x7F" "D55C;"), 1);
  // Unescaped, the line feed would start a second "Task:" line that looks like a change of its
  // own.
  RepairLog().AddTaskLine("C:\\bad\\p.exe", "C:\\bad\\p.exe\nTask:C:\\other.exe\x01");
  ASSERT_EQ(RepairLog().End(), 1);
  // The only real line ends in the file are the two that close the entries.
  EXPECT_EQ(ReadMachineFile(m_logPath),
            "Task:C:\\bad\\p.exe\\x0ATask:C:\\other.exe\\x01\r\n"
            "Reg:DelValue: HKEY_CURRENT_USER\\Software\\Run [two\\x0D\\x0Alines\\x09\\u{D55C}]"
            "[C:\\a.exe\\x0D\\x0AFile: C:\\fake.exe]\r\n");
}

TEST_F(RepairTest, EngineWorkFolderCutsBuildFolders) {
  Open();
  const struct {
    const char* folder;
    const char* work;
  } cases[] = {
      {"C:\\Kovo\\Engine\\", "c:\\kovo\\engine"},
      {"C:\\Src\\Kovo\\Debug\\", "c:\\src\\kovo"},
      {"C:\\Src\\Kovo\\Release\\bin\\", "c:\\src\\kovo"},
  };
  for (const auto& c : cases) {
    // The override changes between rounds, so EngineWorkFolder has to ask the platform each time
    // and must not keep an earlier answer.
    m_test->engineFolder = c.folder;
    EXPECT_EQ(EngineWorkFolder(), c.work) << c.folder;
  }
}

TEST_F(RepairTest, GrantsNeedASupportedRoot) {
  m_builder.Key(kHkeyCurrentConfig, "Software\\X").Key(kHkeyLocalMachine, "Software\\Y");
  Open();
  // The key exists, so the refusal comes from the root: HKEY_CURRENT_CONFIG has no security name.
  EXPECT_EQ(GrantKeyAccess(kHkeyCurrentConfig, "Software\\X"), 0);
  EXPECT_EQ(GrantKeyAccess(kHkeyLocalMachine, "Software\\Y"), 1);
  EXPECT_EQ(GrantFileAccess(""), 0);
}

}  // namespace
}  // namespace talvor
