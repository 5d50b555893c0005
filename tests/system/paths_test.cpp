// Folders, placeholders and command lines on built machines.
#include <gtest/gtest.h>

#include "platform/machine/machine_builder.h"
#include "platform/platform.h"
#include "system/paths.h"
#include "system/special_folders.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using machine::ScopedPlatform;
using namespace platform;

// The registry key under which the machines below store their program folders.
const char kCv[] = "Software\\Microsoft\\Windows\\CurrentVersion";

// An XP machine with the usual folders and a few programs.
void XpMachine(MachineBuilder& b) {
  b.Os(kPlatformNt, 5, 1, 2600, "Service Pack 3")
      .UserName("Bob")
      .Env("UserProfile", "C:\\Documents and Settings\\Bob")
      .Env("TEMP", "C:\\TEMP")
      .Env("TMP", "C:\\TEMP")
      .String(kHkeyLocalMachine, kCv, "ProgramFilesDir", "C:\\Program Files")
      .String(kHkeyLocalMachine, kCv, "CommonFilesDir", "C:\\Program Files\\Common Files")
      .File("C:\\WINDOWS\\system32\\rundll32.exe", "MZ")
      .File("C:\\WINDOWS\\system32\\shell32.dll", "MZ")
      .File("C:\\Program Files\\My App\\a.exe", "MZ")
      .File("C:\\Program Files\\a b\\x.exe", "MZ")
      .File("C:\\Dir\\FOO.EXE", "MZ")
      .Folder("C:\\TEMP");
}

// Members are destroyed in reverse order, so m_platform goes before m_builder. It is a pointer
// because the machine can be opened only after SetUp has filled the builder.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    XpMachine(m_builder);
    m_platform = std::make_unique<ScopedPlatform>(m_builder.Open());
  }
  MachineBuilder m_builder;
  std::unique_ptr<ScopedPlatform> m_platform;
};

TEST_F(PathsTest, EngineFolderIdsFollowTheMachine) {
  EXPECT_EQ(GetFolder(kFolderSystemDrive), "C:");
  EXPECT_EQ(GetFolder(kFolderWindows), "C:\\WINDOWS");
  // Compared without case, since the machine may spell the folder as "System32".
  EXPECT_TRUE(EqualsNoCase(GetFolder(kFolderSystem), "C:\\WINDOWS\\system32"));
  EXPECT_EQ(GetFolder(kFolderProgramFiles), "C:\\Program Files");
  EXPECT_EQ(GetFolder(kFolderCommonFiles), "C:\\Program Files\\Common Files");
  EXPECT_EQ(GetFolder(kFolderUserProfile), "C:\\Documents and Settings\\Bob");
  // No such variable: the expansion leaves the text as written.
  EXPECT_EQ(GetFolder(kFolderAllUserProfile), "%AllUserProfile%");
  const std::string temp = GetFolder(kFolderTemp);
  EXPECT_FALSE(temp.empty());
  EXPECT_NE(temp.back(), '\\');
  // GetTempPath ends with a backslash and GetFolder does not. The same holds for the engine folder
  // further down.
  EXPECT_EQ(temp + "\\", Get().System().GetTempPath());

  const std::string host = Get().System().GetHostExecutablePath();
  EXPECT_EQ(GetFolder(kFolderHostProgram), host.substr(0, host.rfind('\\')));
  const std::string engine = GetFolder(kFolderEngine);
  EXPECT_FALSE(engine.empty());
  EXPECT_EQ(engine + "\\", Get().System().GetEngineFolder());
  // Numbers that stand for no folder give an empty string, not an error.
  EXPECT_EQ(GetFolder(267), "");
  EXPECT_EQ(GetFolder(0x7FFFFFFF), "");
}

TEST_F(PathsTest, CachedFoldersFollowAMachineSwitch) {
  // This first call gives a cache the chance to fill. If the cache outlived the switch, the calls
  // after second is opened would still answer with the C: folder.
  EXPECT_EQ(GetFolder(kFolderProgramFiles), "C:\\Program Files");
  MachineBuilder other;
  other.String(kHkeyLocalMachine, kCv, "ProgramFilesDir", "D:\\Apps");
  ScopedPlatform second(other.Open());
  EXPECT_EQ(GetFolder(kFolderProgramFiles), "D:\\Apps");
  EXPECT_EQ(LowerProgramFilesFolder(), "d:\\apps");
}

TEST_F(PathsTest, ShellFoldersComeFromTheMachine) {
  std::string desktop;
  ASSERT_TRUE(Get().System().GetSpecialFolder(kCsidlDesktopDirectory, false, &desktop));
  EXPECT_EQ(GetFolder(kCsidlDesktopDirectory), desktop);
}

// The same folder id leads to different places by OS version: under the profile, 5.1 uses
// "Application Data" and 6.1 uses "AppData\\Roaming". The blocks close one machine before the next
// is opened.
TEST(StandardFolders, XpAndSevenLayouts) {
  {
    MachineBuilder b;
    b.Os(kPlatformNt, 5, 1, 2600, "").UserName("Bob").Env("USERPROFILE",
                                                           "C:\\Documents and Settings\\Bob");
    ScopedPlatform p(b.Open());
    EXPECT_EQ(StandardSpecialFolder(kCsidlAppData), "C:\\Documents and Settings\\Bob\\Application Data");
    EXPECT_EQ(StandardSpecialFolder(kCsidlStartup),
              "C:\\Documents and Settings\\Bob\\Start Menu\\Programs\\Startup");
  }
  {
    MachineBuilder b;
    b.Os(kPlatformNt, 6, 1, 7601, "Service Pack 1").UserName("Ann").Env("USERPROFILE", "C:\\Users\\Ann");
    ScopedPlatform p(b.Open());
    EXPECT_EQ(StandardSpecialFolder(kCsidlAppData), "C:\\Users\\Ann\\AppData\\Roaming");
    EXPECT_EQ(StandardSpecialFolder(kCsidlLocalAppData), "C:\\Users\\Ann\\AppData\\Local");
    EXPECT_EQ(StandardSpecialFolder(kCsidlStartup),
              "C:\\Users\\Ann\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup");
  }
}

// A placeholder is replaced wherever it occurs, as the row with %WINDIR% and %windir% shows.
// Unknown names and a lone percent sign stay as they are.
TEST_F(PathsTest, PlaceholdersExpandInOrderWithoutCase) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"%systemroot%\\system32\\x.dll", "C:\\WINDOWS\\system32\\x.dll"},
      {"%WINDIR%\\a;%windir%\\b", "C:\\WINDOWS\\a;C:\\WINDOWS\\b"},
      {"%SystemDrive%\\boot.ini", "C:\\boot.ini"},
      {"%ProgramFiles%\\x\\%CommonProgramFiles%", "C:\\Program Files\\x\\C:\\Program Files\\Common Files"},
      {"%UserProfile%\\x", "C:\\Documents and Settings\\Bob\\x"},
      {"%System%\\x.dll", "%System%\\x.dll"},  // the library-record form only
      {"no placeholder", "no placeholder"},
      {"100%", "100%"},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    ExpandPlaceholders(text);
    EXPECT_EQ(text, c.out) << c.in;
  }
  // Kept out of the table because its expected value has to be asked from the machine at run time.
  std::string temp = "%Tmp%\\a";
  ExpandPlaceholders(temp);
  EXPECT_EQ(temp, GetFolder(kFolderTemp) + "\\a");
}

TEST_F(PathsTest, ExpansionTruncatesToTheBuffer) {
  // Expanded, this would be 16 + 250 = 266 characters. The result stops at 259, the room in a
  // 260-byte buffer beside the NUL, so the last seven are lost without a sign.
  std::string text = "%ProgramFiles%" + std::string(250, 'x');
  ExpandPlaceholders(text);
  EXPECT_EQ(text.size(), 259u);
  EXPECT_EQ(text.substr(0, 16), "C:\\Program Files");
}

// Unlike ExpandPlaceholders, this puts in the lower-case folders and stops after one kind of
// placeholder: in the second row %System% is replaced and %Window% stays. The text around the
// placeholder keeps its case.
TEST_F(PathsTest, LibraryPathsReplaceOnlyTheFirstKindFound) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"%System%\\a.dll", "c:\\windows\\system32\\a.dll"},
      {"%System%\\%Window%\\a", "c:\\windows\\system32\\%Window%\\a"},
      {"%Window%\\x.exe", "c:\\windows\\x.exe"},
      {"%Program Files%\\y.exe", "c:\\program files\\y.exe"},
      {"%system%\\a.dll", "%system%\\a.dll"},  // exact case only
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    ExpandLibraryPath(text);
    EXPECT_EQ(text, c.out) << c.in;
  }
}

TEST_F(PathsTest, SplitCommandLine) {
  const struct {
    const char* line;
    int found;
    const char* file;
    const char* arguments;
  } cases[] = {
      {"\"C:\\Program Files\\a b\\x.exe\" /s", 1, "C:\\Program Files\\a b\\x.exe", "/s"},
      {"\"C:\\Program Files\\a b\\none.exe\" /s", 0, "C:\\Program Files\\a b\\none.exe", "/s"},
      {"rundll32.exe shell32.dll,Control_RunDLL", 1, "C:\\WINDOWS\\system32\\rundll32.exe",
       "shell32.dll,Control_RunDLL"},
      {"C:\\Program Files\\My App\\a.exe -x", 1, "C:\\Program Files\\My App\\a.exe", "-x"},
      {"C:\\Program Files\\My App\\a.exe", 1, "C:\\Program Files\\My App\\a.exe", ""},
      {"C:\\Dir\\FOO.EXE   -a\t\t-b  ", 1, "C:\\Dir\\FOO.EXE", "-a -b"},
      {"%WinDir%\\system32\\rundll32.exe x", 1, "C:\\WINDOWS\\system32\\rundll32.exe", "x"},
      {"file://C:\\Dir\\FOO.EXE", 1, "C:\\Dir\\FOO.EXE", ""},
      {"RES://C:\\Dir\\FOO.EXE/12", 1, "C:\\Dir\\FOO.EXE", "12"},
      {"\\??\\C:\\Dir\\FOO.EXE", 1, "C:\\Dir\\FOO.EXE", ""},
      {"C:\\missing\\a.exe -x", 0, "C:\\missing\\a.exe -x", ""},
      {"", 0, "", ""},
  };
  for (const auto& c : cases) {
    // The outputs start with text because they must be written even when the function returns 0.
    std::string file = "junk", arguments = "junk";
    EXPECT_EQ(SplitCommandLine(c.line, &file, &arguments), c.found) << c.line;
    // A bare name such as rundll32.exe is completed by a search, which may spell the path in
    // another case.
    EXPECT_TRUE(EqualsNoCase(file, c.file)) << c.line << " -> " << file;
    EXPECT_EQ(arguments, c.arguments) << c.line;
  }
  std::string file;
  // A caller that wants only the file may pass null for the arguments.
  EXPECT_EQ(SplitCommandLine("C:\\Dir\\FOO.EXE -a", &file, nullptr), 1);
}

TEST_F(PathsTest, SplitCommandLineRejectsAFolder) {
  std::string file, arguments;
  // "C:\\Program Files" is a folder; the search goes on to the program.
  EXPECT_EQ(SplitCommandLine("C:\\Program Files\\My App\\a.exe", &file, &arguments), 1);
  // Quotes fix where the path ends, so there is no longer path left to try and the folder gives 0.
  EXPECT_EQ(SplitCommandLine("\"C:\\Program Files\"", &file, &arguments), 0);
}

// Both sides are split and resolved first, so a bare rundll32.exe equals its full path. Arguments
// count, without regard to case: -a equals -A but not -b. The wildcard row "*\\foo.exe" matches
// although the found line also has -a.
TEST_F(PathsTest, SameCommandLine) {
  const struct {
    const char* found;
    const char* pattern;
    int same;
  } cases[] = {
      {"C:\\Dir\\FOO.EXE -a", "*\\foo.exe", 1},
      {"C:\\Dir\\FOO.EXE -a", "*\\bar.exe", 0},
      {"C:\\Dir\\FOO.EXE -a", "c:\\dir\\foo.exe -A", 1},
      {"C:\\Dir\\FOO.EXE -a", "c:\\dir\\foo.exe -b", 0},
      {"rundll32.exe shell32.dll,X", "%WinDir%\\system32\\RUNDLL32.EXE shell32.dll,X", 1},
      // Neither found: the expanded texts are compared.
      {"%WinDir%\\nothere.exe /q", "C:\\WINDOWS\\NOTHERE.EXE /Q", 1},
      {"%WinDir%\\nothere.exe /q", "C:\\WINDOWS\\NOTHERE.EXE", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SameCommandLine(c.found, c.pattern), c.same) << c.found << " | " << c.pattern;
}

// The number picks the transform: 2 expands placeholders, 3 splits the line and joins file and
// arguments with single spaces and no quotes, and 4 does the same with the short path.
TEST_F(PathsTest, CommandLineTransforms) {
  std::string text = "\"C:\\Program Files\\a b\\x.exe\"   /s  /q";
  ApplyTransform(3, text, nullptr);
  EXPECT_EQ(text, "C:\\Program Files\\a b\\x.exe /s /q");

  text = "\"C:\\Program Files\\a b\\x.exe\" /s";
  ApplyTransform(4, text, nullptr);
  // The short name is asked from the machine, so the test does not depend on how short names are
  // formed.
  EXPECT_EQ(text, ShortPath("C:\\Program Files\\a b\\x.exe") + " /s");

  text = "%SystemRoot%\\x";
  ApplyTransform(2, text, nullptr);
  EXPECT_EQ(text, "C:\\WINDOWS\\x");
}

TEST_F(PathsTest, FileFactsOfPaths) {
  EXPECT_TRUE(FileExists("C:\\Dir\\FOO.EXE"));
  EXPECT_TRUE(FileExists("c:\\dir\\foo.exe"));
  // A folder does not count as an existing file; SplitCommandLine needs the same distinction to go
  // past "C:\\Program Files".
  EXPECT_FALSE(FileExists("C:\\Dir"));
  EXPECT_FALSE(FileExists("C:\\Dir\\none.exe"));
  EXPECT_FALSE(FileExists(""));

  EXPECT_EQ(LongPath("C:\\nowhere\\x.exe"), "C:\\nowhere\\x.exe");  // a copy when it fails
  EXPECT_EQ(ShortPath("C:\\nowhere\\x.exe"), "C:\\nowhere\\x.exe");
  // Going to the short form and back has to restore the full spelling, with its spaces and upper
  // case.
  EXPECT_EQ(LongPath(ShortPath("C:\\Program Files\\My App\\a.exe")), "C:\\Program Files\\My App\\a.exe");

  EXPECT_EQ(IsNetworkPath("\\\\server\\share\\x.exe"), 1);
  EXPECT_EQ(IsNetworkPath("C:\\Dir\\FOO.EXE"), 0);
  // A path with neither drive nor server counts as local.
  EXPECT_EQ(IsNetworkPath("relative\\x.exe"), 0);
}

TEST_F(PathsTest, SystemFoldersAndProgramFiles) {
  PrepareSystemFolders();
  EXPECT_EQ(LowerWindowsFolder(), "c:\\windows");
  EXPECT_EQ(LowerSystemFolder(), "c:\\windows\\system32");
  EXPECT_EQ(LowerProgramFilesFolder(), "c:\\program files");
  std::string folder;
  ASSERT_TRUE(ProgramFilesFolderWithSlash(&folder));
  EXPECT_EQ(folder, "C:\\Program Files\\");
  // ModuleFolder keeps the closing backslash, so a file name can be added directly.
  EXPECT_EQ(ModuleFolder("C:\\a\\b\\talvor.dll"), "C:\\a\\b\\");
  // The engine folder already ends with a backslash, so the name is joined with no separator.
  EXPECT_EQ(EngineFilePath("Kovo.log"), Get().System().GetEngineFolder() + "Kovo.log");
}

// These machines set no ProgramFilesDir in the registry, so the answer has to come from the
// variable.
TEST(ProgramFiles, FallsBackToTheEnvironment) {
  {
    MachineBuilder b;
    // The closing backslash is dropped by ProgramFilesFolder, and ProgramFilesFolderWithSlash
    // gives exactly one, not two.
    b.Env("ProgramFiles", "E:\\Progs\\");
    ScopedPlatform p(b.Open());
    std::string folder;
    ASSERT_TRUE(ProgramFilesFolder(&folder));
    EXPECT_EQ(folder, "E:\\Progs");
    ASSERT_TRUE(ProgramFilesFolderWithSlash(&folder));
    EXPECT_EQ(folder, "E:\\Progs\\");
  }
  {  // A folder whose last character ends in the byte 0x5C keeps it.
    MachineBuilder b;
    // In a double-byte code page the second byte of a character can equal a backslash. Removing it
    // by looking at the last byte alone would cut the character in half and name another folder.
    b.Env("ProgramFiles", "E:\\程序誠");
    ScopedPlatform p(b.Open());
    std::string folder;
    ASSERT_TRUE(ProgramFilesFolder(&folder));
    EXPECT_EQ(folder, "E:\\程序誠");
  }
}

}  // namespace
}  // namespace talvor
