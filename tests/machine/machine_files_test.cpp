// The machine's file system: confinement, case-insensitive resolution,
// listings, the search path, 8.3 names, attributes and denial, boot-time moves.
#include "platform/machine/machine_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/machine/machine_builder.h"
#include "platform/machine/machine_platform.h"
#include "platform/machine/machine_state.h"

namespace talvor::machine {
namespace {

using namespace talvor::platform;

// Registry strings are stored with their NUL, so Sz("") is one zero byte, not nothing.
std::string Sz(const std::string& text) { return text + std::string(1, '\0'); }

// The order is kept, so comparing the result also checks how a listing is sorted.
std::vector<std::string> Names(const std::vector<FindEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

// A link is not followed, so one with a missing target still exists here.
bool HostExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(MachineFiles, NothingReachesOutsideTheMachine) {
  MachineBuilder b;
  b.File("C:\\WINDOWS\\system32\\kernel32.dll", "k").Folder("C:\\Links");
  std::string dir = b.Build();
  // A secret beside the machine and links that try to reach it.
  std::string secret = dir + "/../secret.txt";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // machine is opened.
  std::ofstream(secret) << "host secret";
  ASSERT_EQ(symlink((dir + "/..").c_str(), (dir + "/drive_c/Links/out").c_str()), 0);
  ASSERT_EQ(symlink("/etc/passwd", (dir + "/drive_c/Links/passwd").c_str()), 0);
  // This link is relative and stays inside the machine; it is the counterpart that must keep
  // working.
  ASSERT_EQ(symlink("../WINDOWS", (dir + "/drive_c/Links/inside").c_str()), 0);
  auto p = b.Open();
  IFileSystem& fs = p->Files();

  // The errors fall into groups: a path that climbs past a root or has no drive form is a bad path
  // name, an absent drive is path not found, and a link leading out is access denied. In
  // C:\WINDOWS\..\..\secret.txt the first .. reaches the root and the second would leave it.
  struct Case {
    const char* path;
    long error;
  } cases[] = {
      {"C:\\..\\secret.txt", kErrorBadPathname},
      {"C:\\WINDOWS\\..\\..\\secret.txt", kErrorBadPathname},
      {"C:/../../secret.txt", kErrorBadPathname},
      {"..\\..\\..\\..\\secret.txt", kErrorBadPathname},  // relative to the current folder
      {"\\\\server\\share\\secret.txt", kErrorBadPathname},
      {"\\\\?\\C:\\WINDOWS\\system32\\kernel32.dll", kErrorBadPathname},
      {"\\\\.\\PhysicalDrive0", kErrorBadPathname},
      {"\\??\\C:\\WINDOWS", kErrorBadPathname},
      {"D:\\secret.txt", kErrorPathNotFound},  // no drive D: on this machine
      {"C:\\Links\\out\\secret.txt", kErrorAccessDenied},
      {"C:\\Links\\passwd", kErrorAccessDenied},
      {"Z:\\Talvor\\..\\..\\secret.txt", kErrorBadPathname},
      {"Z:\\secret.txt", kErrorPathNotFound},
      {"C:\\WINDOWS\\a<b", 123},
  };
  for (const auto& c : cases) {
    std::string bytes;
    EXPECT_EQ(fs.ReadFile(c.path, &bytes), c.error) << c.path;
    // The exact error is fixed for reading only; the changing calls merely have to fail.
    EXPECT_NE(fs.WriteFile(c.path, "x", WriteMode::kCreateAlways), kErrorSuccess) << c.path;
    EXPECT_NE(fs.DeleteFile(c.path), kErrorSuccess) << c.path;
    // The source is a real file, so a refusal can only come from the target. It must survive every
    // round, which is checked after the loop.
    EXPECT_NE(fs.MoveFile("C:\\WINDOWS\\system32\\kernel32.dll", c.path, true), kErrorSuccess) << c.path;
    // An empty target asks for deletion at the next boot. The path has to be refused now, before
    // it is recorded.
    EXPECT_NE(fs.MoveFileAtBoot(c.path, "", false), kErrorSuccess) << c.path;
  }
  std::string bytes;
  // Links as such are not refused: this one leads to another folder of the same machine.
  EXPECT_EQ(fs.ReadFile("C:\\Links\\inside\\system32\\kernel32.dll", &bytes), kErrorSuccess);
  std::ifstream in(secret);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "host secret");
  EXPECT_TRUE(HostExists(dir + "/drive_c/WINDOWS/system32/kernel32.dll"));
  // Links that lead out do not show in listings either.
  std::vector<FindEntry> entries;
  ASSERT_EQ(fs.FindFiles("C:\\Links\\*", &entries), kErrorSuccess);
  EXPECT_EQ(Names(entries), (std::vector<std::string>{".", "..", "inside"}));
  unlink(secret.c_str());
}

std::string HostText(const std::string& path) {
  std::string bytes;
  ReadHostFile(path, &bytes);
  return bytes;
}

TEST(MachineFiles, ANewNameIsNeverAHostPathOfItsOwn) {
  // A GBK lead byte before '/' is no character: the '/' must not become a
  // host separator that walks through a folder nobody checked (here a link
  // named "a?" leading out of the machine).
  MachineBuilder b;
  b.File("C:\\dir\\keep.txt", "keep");
  std::string dir = b.Build();
  std::string outside = dir + "/../outside-dir";
  mkdir(outside.c_str(), 0755);
  // The link is named with a question mark because that is what an undecodable byte could turn
  // into when the name is converted for the host.
  ASSERT_EQ(symlink(outside.c_str(), (dir + "/drive_c/dir/a?").c_str()), 0);
  auto p = b.Open();
  IFileSystem& fs = p->Files();
  // 0x81 opens a GBK pair, but '/' is 0x2F and trail bytes start at 0x40, so the two form no
  // character. Converted to a?/evil, the name would lead through the link and create evil in the
  // outside folder.
  const std::string name = "C:\\dir\\a\x81/evil";
  EXPECT_EQ(fs.WriteFile(name, "x", WriteMode::kCreateAlways), 123);
  EXPECT_EQ(fs.WriteFile(name, "x", WriteMode::kAppend), 123);
  EXPECT_EQ(fs.CopyFile("C:\\dir\\keep.txt", name, false), 123);
  EXPECT_EQ(fs.MoveFile("C:\\dir\\keep.txt", name, true), 123);
  EXPECT_EQ(fs.CreateDirectory(name), 123);
  EXPECT_FALSE(HostExists(outside + "/evil"));
  // The refused copy and move must leave their source in place with its text.
  EXPECT_EQ(HostText(dir + "/drive_c/dir/keep.txt"), "keep");
  unlink((dir + "/drive_c/dir/a?").c_str());
  rmdir(outside.c_str());
}

TEST(MachineFiles, AtomicWritesNeverFollowAPlantedTemporaryName) {
  // A hostile machine may hold links under the names of the temporary files
  // its writes use; a write replaces the file and leaves the link's target alone.
  MachineBuilder b;
  b.File("C:\\hosts.txt", "old").String(kHkeyLocalMachine, "Software\\Run", "a", "1");
  std::string dir = b.Build();
  std::string secret = dir + "/../planted-secret.txt";
  std::ofstream(secret) << "host secret";
  // The platform runs in this process, so the process id in its temporary names is the one getpid
  // returns here.
  std::string suffix = ".tmp-" + std::to_string(getpid());
  // Three writers are covered: replacing a file, copying to a new one and saving the registry.
  // Each finds a link under its temporary name.
  ASSERT_EQ(symlink(secret.c_str(), (dir + "/drive_c/hosts.txt" + suffix).c_str()), 0);
  ASSERT_EQ(symlink(secret.c_str(), (dir + "/drive_c/copy.txt" + suffix).c_str()), 0);
  ASSERT_EQ(symlink(secret.c_str(), (dir + "/registry/builder.reg" + suffix).c_str()), 0);
  auto p = b.Open();
  IFileSystem& fs = p->Files();
  EXPECT_EQ(fs.WriteFile("C:\\hosts.txt", "new", WriteMode::kCreateAlways), kErrorSuccess);
  EXPECT_EQ(fs.CopyFile("C:\\hosts.txt", "C:\\copy.txt", false), kErrorSuccess);
  KeyHandle key;
  ASSERT_EQ(p->Registry().OpenKey(kHkeyLocalMachine, "Software\\Run", kKeyAllAccess, &key), kErrorSuccess);
  // Setting a value makes the registry file be written again, which is where the third link lies.
  EXPECT_EQ(p->Registry().SetValue(key, "b", kRegSz, Sz("2")), kErrorSuccess);
  p->Registry().CloseKey(key);
  EXPECT_EQ(HostText(secret), "host secret");
  EXPECT_EQ(HostText(dir + "/drive_c/hosts.txt"), "new");
  EXPECT_EQ(HostText(dir + "/drive_c/copy.txt"), "new");
  std::string error;
  // A second open reads the registry from disk, so finding b there shows that the value reached
  // the file and not just memory.
  auto again = OpenMachine(dir, b.HomeDir(), &error);
  ASSERT_NE(again, nullptr) << error;
  uint32_t type = 0;
  std::string data;
  ASSERT_EQ(again->Registry().OpenKey(kHkeyLocalMachine, "Software\\Run", kKeyRead, &key), kErrorSuccess);
  EXPECT_EQ(again->Registry().QueryValue(key, "b", &type, &data), kErrorSuccess);
  EXPECT_EQ(data, Sz("2"));
  unlink(secret.c_str());
}

TEST(MachineFiles, ResolvesWithoutCaseAndAgainstTheCurrentFolder) {
  MachineBuilder b;
  b.File("C:\\Program Files\\Vendor\\App.exe", "app")
      .File("C:\\WINDOWS\\system32\\drivers\\etc\\hosts", "127.0.0.1 localhost")
      .File("C:\\数据\\文件.txt", "gbk name");
  auto p = b.Open();
  IFileSystem& fs = p->Files();
  std::string bytes;
  // The spellings cover other letter case, forward slashes, a doubled separator with a . part, a
  // trailing dot, which is dropped, and .. parts that stay below the root.
  for (const char* path : {"c:\\program files\\VENDOR\\app.EXE", "C:/Program Files/Vendor/App.exe",
                           "C:\\Program Files\\\\Vendor\\.\\App.exe", "C:\\Program Files\\Vendor\\App.exe.",
                           "C:\\WINDOWS\\system32\\..\\..\\Program Files\\Vendor\\App.exe"}) {
    EXPECT_EQ(fs.ReadFile(path, &bytes), kErrorSuccess) << path;
    EXPECT_EQ(bytes, "app");
  }
  // The current folder is the system folder.
  EXPECT_EQ(fs.ReadFile("drivers\\etc\\HOSTS", &bytes), kErrorSuccess);
  // A leading backslash without a drive starts at the root of the current drive.
  EXPECT_EQ(fs.ReadFile("\\Program Files\\Vendor\\App.exe", &bytes), kErrorSuccess);
  // C: without a backslash continues from the current folder: two steps up from
  // C:\WINDOWS\system32 is C:\.
  EXPECT_EQ(fs.ReadFile("C:..\\..\\Program Files\\Vendor\\App.exe", &bytes), kErrorSuccess);
  EXPECT_EQ(fs.ReadFile("C:\\数据\\文件.txt", &bytes), kErrorSuccess);
  EXPECT_EQ(bytes, "gbk name");
  // Only the last part is missing here, which is file not found. A missing folder, or a file used
  // as a folder, gives path not found in the next two checks.
  EXPECT_EQ(fs.ReadFile("C:\\Program Files\\Vendor\\Missing.exe", &bytes), kErrorFileNotFound);
  EXPECT_EQ(fs.ReadFile("C:\\Program Files\\Nowhere\\App.exe", &bytes), kErrorPathNotFound);
  EXPECT_EQ(fs.ReadFile("C:\\Program Files\\Vendor\\App.exe\\x", &bytes), kErrorPathNotFound);
  EXPECT_EQ(fs.GetDriveType("C:\\"), kDriveFixed);
  EXPECT_EQ(fs.GetDriveType("c:"), kDriveFixed);
  EXPECT_EQ(fs.GetDriveType("Z:\\"), kDriveNoRootDir);  // the engine's folder is not the machine's
  EXPECT_EQ(fs.GetDriveType("E:\\"), kDriveNoRootDir);
}

TEST(MachineFiles, FileOperationsChangeRealFiles) {
  MachineBuilder b;
  b.File("C:\\Temp\\a.txt", "one").Folder("C:\\Temp\\Sub");
  auto p = b.Open();
  IFileSystem& fs = p->Files();
  std::string host = b.Dir() + "/drive_c/Temp/";
  // The name differs in case from a.txt, so the text must be appended to that file and no second
  // file made.
  EXPECT_EQ(fs.WriteFile("C:\\temp\\A.TXT", "two", WriteMode::kAppend), kErrorSuccess);
  std::string bytes;
  ReadHostFile(host + "a.txt", &bytes);
  EXPECT_EQ(bytes, "onetwo");
  EXPECT_EQ(fs.WriteFile("C:\\Temp\\New.txt", "new", WriteMode::kCreateAlways), kErrorSuccess);
  EXPECT_TRUE(HostExists(host + "New.txt"));
  // Writing does not create missing folders.
  EXPECT_EQ(fs.WriteFile("C:\\Temp\\NoDir\\x.txt", "x", WriteMode::kCreateAlways), kErrorPathNotFound);
  // True forbids overwriting, and new.txt meets the existing New.txt. Copy and move report an
  // existing target with different codes, as the check on MoveFile below shows.
  EXPECT_EQ(fs.CopyFile("C:\\Temp\\a.txt", "C:\\Temp\\new.txt", true), kErrorFileExists);
  EXPECT_EQ(fs.CopyFile("C:\\Temp\\a.txt", "C:\\Temp\\Sub\\copy.txt", true), kErrorSuccess);
  EXPECT_EQ(fs.MoveFile("C:\\Temp\\Sub\\copy.txt", "C:\\Temp\\new.txt", false), kErrorAlreadyExists);
  EXPECT_EQ(fs.MoveFile("C:\\Temp\\Sub\\copy.txt", "C:\\Temp\\moved.txt", false), kErrorSuccess);
  EXPECT_FALSE(HostExists(host + "Sub/copy.txt"));
  ReadHostFile(host + "moved.txt", &bytes);
  EXPECT_EQ(bytes, "onetwo");
  EXPECT_EQ(fs.CreateDirectory("C:\\Temp\\Sub"), kErrorAlreadyExists);
  EXPECT_EQ(fs.CreateDirectory("C:\\Temp\\Sub\\Deeper"), kErrorSuccess);
  // Sub still holds Deeper; only after Deeper is removed would it be empty.
  EXPECT_EQ(fs.RemoveDirectory("C:\\Temp\\Sub"), kErrorDirNotEmpty);
  EXPECT_EQ(fs.RemoveDirectory("C:\\Temp\\Sub\\Deeper"), kErrorSuccess);
  EXPECT_EQ(fs.DeleteFile("C:\\Temp\\Sub"), kErrorAccessDenied);  // a folder
  EXPECT_EQ(fs.DeleteFile("C:\\Temp\\moved.txt"), kErrorSuccess);
  EXPECT_EQ(fs.DeleteFile("C:\\Temp\\moved.txt"), kErrorFileNotFound);
  EXPECT_FALSE(HostExists(host + "moved.txt"));
}

TEST(MachineFiles, FindFilesFollowsWindowsPatterns) {
  MachineBuilder b;
  b.File("C:\\Dir\\readme", "r")
      .File("C:\\Dir\\App.exe", "a")
      .File("C:\\Dir\\lib.DLL", "l")
      .File("C:\\Dir\\a1.txt", "1")
      .File("C:\\Dir\\Long File Name.document", "d")
      .Folder("C:\\Dir\\Sub");
  auto p = b.Open();
  IFileSystem& fs = p->Files();
  // *.* also matches names without a dot, such as readme, while *. matches nothing but those,
  // including the two dot entries. Names are sorted without regard to case, so a1.txt stands
  // before App.exe and Long File Name.document after lib.DLL.
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  } cases[] = {
      {"C:\\Dir\\*.*", {".", "..", "a1.txt", "App.exe", "lib.DLL", "Long File Name.document", "readme", "Sub"}},
      {"C:\\Dir\\*", {".", "..", "a1.txt", "App.exe", "lib.DLL", "Long File Name.document", "readme", "Sub"}},
      {"c:\\dir\\*.dll", {"lib.DLL"}},
      {"C:\\Dir\\a?.txt", {"a1.txt"}},
      {"C:\\Dir\\readme.*", {"readme"}},
      {"C:\\Dir\\*.", {".", "..", "readme", "Sub"}},
      {"C:\\Dir\\LONGFI~1.DOC", {"Long File Name.document"}},  // the short name matches too
      {"C:\\Dir\\app.exe", {"App.exe"}},
      {"C:\\*", {"Dir"}},  // a drive root has no "." and ".."
  };
  for (const auto& c : cases) {
    std::vector<FindEntry> entries;
    EXPECT_EQ(fs.FindFiles(c.pattern, &entries), kErrorSuccess) << c.pattern;
    EXPECT_EQ(Names(entries), c.names) << c.pattern;
  }
  std::vector<FindEntry> entries;
  // A pattern without a match is an error, not an empty success; a missing folder gives a
  // different code.
  EXPECT_EQ(fs.FindFiles("C:\\Dir\\*.zip", &entries), kErrorFileNotFound);
  EXPECT_EQ(fs.FindFiles("C:\\Nowhere\\*", &entries), kErrorPathNotFound);
  // Success implies at least one entry, so the assertion makes entries[0] valid.
  ASSERT_EQ(fs.FindFiles("C:\\Dir\\Sub*", &entries), kErrorSuccess);
  EXPECT_EQ(entries[0].attributes, kFileAttributeDirectory);
  ASSERT_EQ(fs.FindFiles("C:\\Dir\\App.exe", &entries), kErrorSuccess);
  EXPECT_EQ(entries[0].size, 1u);
  // A file built without attributes gets the archive bit.
  EXPECT_EQ(entries[0].attributes, kFileAttributeArchive);
}

TEST(MachineFiles, SearchPathTakesTheWindowsOrder) {
  MachineBuilder b;
  // The folder of the host process is searched first, then the system folder, the Windows folder
  // and those of PATH. both.exe exists in the first two, so its result shows which one wins.
  b.Json("/hostProcess", "C:\\Program Files\\Host\\host.exe")
      .Env("PATH", "C:\\Tools;%SystemRoot%\\system32")
      .File("C:\\Program Files\\Host\\both.exe", "host folder")
      .File("C:\\WINDOWS\\system32\\both.exe", "system")
      .File("C:\\WINDOWS\\system32\\only.dll", "system dll")
      .File("C:\\WINDOWS\\win.exe", "windows")
      .File("C:\\Tools\\tool.exe", "path")
      .File("C:\\Tools\\noext", "no extension");
  auto p = b.Open();
  IFileSystem& fs = p->Files();
  // The extension is added only to a name that has none: only.dll stays as it is, while noext with
  // .exe becomes noext.exe and is not found. The result keeps the caller's spelling, so WIN gives
  // WIN.exe. A name with a folder is looked up there alone.
  struct Case {
    const char* name;
    const char* ext;
    const char* found;  // null: not found
  } cases[] = {
      {"both", ".exe", "C:\\Program Files\\Host\\both.exe"},
      {"only.dll", ".exe", "C:\\WINDOWS\\system32\\only.dll"},
      {"WIN", ".exe", "C:\\WINDOWS\\WIN.exe"},
      {"tool.exe", "", "C:\\Tools\\tool.exe"},
      {"noext", "", "C:\\Tools\\noext"},
      {"noext", ".exe", nullptr},
      {"C:\\Tools\\tool", ".exe", "C:\\Tools\\tool.exe"},
      {"missing", ".exe", nullptr},
      {"", ".exe", nullptr},
  };
  for (const auto& c : cases) {
    std::string found;
    EXPECT_EQ(fs.SearchPath(c.name, c.ext, &found), c.found != nullptr) << c.name;
    if (c.found) EXPECT_EQ(found, c.found) << c.name;
  }
}

TEST(MachineFiles, ShortNamesAreMadeAndMappedBack) {
  MachineBuilder b;
  b.File("C:\\Program Files\\Common Files\\system\\x.dll", "x")
      .Folder("C:\\Program Files (x86)")
      .File("C:\\Documents and Settings\\Admin\\Local Settings\\Temp\\a.tmp", "t")
      .File("C:\\WINDOWS\\notepad.exe", "n");
  auto p = b.Open();
  IFileSystem& fs = p->Files();
  // A part that fits 8.3, such as Admin, stays unchanged. Others lose their spaces and are cut to
  // six characters plus a number: Program Files gives PROGRA~1, and Program Files (x86) beside it
  // gives PROGRA~2.
  struct Case {
    const char* longPath;
    const char* shortPath;
  } cases[] = {
      {"C:\\Program Files\\Common Files\\system\\x.dll", "C:\\PROGRA~1\\COMMON~1\\system\\x.dll"},
      {"C:\\Program Files (x86)", "C:\\PROGRA~2"},
      {"C:\\Documents and Settings\\Admin\\Local Settings\\Temp\\a.tmp",
       "C:\\DOCUME~1\\Admin\\LOCALS~1\\Temp\\a.tmp"},
      {"C:\\WINDOWS\\notepad.exe", "C:\\WINDOWS\\notepad.exe"},
  };
  for (const auto& c : cases) {
    std::string shortPath, longPath;
    ASSERT_EQ(fs.GetShortPathName(c.longPath, &shortPath), kErrorSuccess) << c.longPath;
    EXPECT_EQ(shortPath, c.shortPath);
    ASSERT_EQ(fs.GetLongPathName(c.shortPath, &longPath), kErrorSuccess) << c.shortPath;
    EXPECT_EQ(longPath, c.longPath);
  }
  // The short form works wherever a path does.
  std::string bytes;
  EXPECT_EQ(fs.ReadFile("c:\\progra~1\\common~1\\SYSTEM\\X.DLL", &bytes), kErrorSuccess);
  std::string out;
  EXPECT_EQ(fs.GetShortPathName("C:\\Program Files\\missing.exe", &out), kErrorFileNotFound);
  // No folder has the short name PROGRA~9, so the search fails on the way and not at the last
  // part.
  EXPECT_EQ(fs.GetLongPathName("C:\\PROGRA~9\\x", &out), kErrorPathNotFound);
  // Moving a file onto its own 8.3 alias leaves it as it is; onto another
  // letter case of its name renames it.
  EXPECT_EQ(fs.MoveFile("C:\\Program Files (x86)", "C:\\PROGRA~2", false), kErrorSuccess);
  EXPECT_TRUE(HostExists(b.Dir() + "/drive_c/Program Files (x86)"));
  EXPECT_FALSE(HostExists(b.Dir() + "/drive_c/PROGRA~2"));
  // Replacing is not allowed here, yet the existing target is the source itself, so the new
  // spelling is accepted.
  EXPECT_EQ(fs.MoveFile("C:\\WINDOWS\\notepad.exe", "C:\\WINDOWS\\NotePad.EXE", false), kErrorSuccess);
  EXPECT_TRUE(HostExists(b.Dir() + "/drive_c/WINDOWS/NotePad.EXE"));
}

TEST(MachineFiles, ShortNamesNumberCollidingNames) {
  // PROGRA~1 is a real name that already fits, so it is taken although it comes last, and the long
  // names start at 2. Results stand in the order of the input.
  EXPECT_EQ(ShortNamesOf({"Program Files", "Program Files (x86)", "ProgramData", "PROGRA~1"}),
            (std::vector<std::string>{"PROGRA~2", "PROGRA~3", "PROGRA~4", "PROGRA~1"}));
  // Dots before the last are dropped, so a.b.c gives AB~1.C; a plus sign becomes an underscore;
  // html is cut to three letters; and the leading dot of .hidden starts no extension.
  EXPECT_EQ(ShortNamesOf({"a.b.c", "x+y.txt", "long.html", ".hidden"}),
            (std::vector<std::string>{"AB~1.C", "X_Y~1.TXT", "LONG~1.HTM", "HIDDEN~1"}));
}

TEST(MachineFiles, ReadOnlyAndDeniedFilesRefuseUntilChangedOrGranted) {
  MachineBuilder b;
  b.File("C:\\Bad\\locked.exe", "l")
      .File("C:\\Bad\\ro.exe", "r", kFileAttributeReadonly | kFileAttributeHidden)
      .File("C:\\Bad\\Deep\\inner.dll", "i")
      .DenyFileAccess("C:\\Bad\\locked.exe")
      .DenyFileAccess("C:\\Bad\\Deep");
  {
    auto p = b.Open();
    IFileSystem& fs = p->Files();
    FileInfo info;
    ASSERT_EQ(fs.GetInfo("C:\\Bad\\ro.exe", &info), kErrorSuccess);
    EXPECT_EQ(info.attributes, kFileAttributeReadonly | kFileAttributeHidden);
    // The read-only bit blocks both deleting and overwriting until SetAttributes clears it.
    EXPECT_EQ(fs.DeleteFile("C:\\Bad\\ro.exe"), kErrorAccessDenied);
    EXPECT_EQ(fs.WriteFile("C:\\Bad\\ro.exe", "x", WriteMode::kCreateAlways), kErrorAccessDenied);
    EXPECT_EQ(fs.SetAttributes("C:\\Bad\\ro.exe", kFileAttributeNormal), kErrorSuccess);
    ASSERT_EQ(fs.GetInfo("C:\\Bad\\ro.exe", &info), kErrorSuccess);
    EXPECT_EQ(info.attributes, kFileAttributeNormal);
    // Chosen as a value different from the one the builder wrote, so that the second open can tell
    // a saved change from the original state.
    EXPECT_EQ(fs.SetAttributes("C:\\Bad\\ro.exe", kFileAttributeSystem), kErrorSuccess);

    std::string bytes;
    EXPECT_EQ(fs.ReadFile("C:\\Bad\\locked.exe", &bytes), kErrorAccessDenied);
    EXPECT_EQ(fs.DeleteFile("c:\\bad\\LOCKED.exe"), kErrorAccessDenied);
    // Denial covers changing the attributes too, so a denied file cannot be freed this way.
    EXPECT_EQ(fs.SetAttributes("C:\\Bad\\locked.exe", kFileAttributeNormal), kErrorAccessDenied);
    // The file itself is not on the denied list; the denial of its folder reaches it.
    EXPECT_EQ(fs.DeleteFile("C:\\Bad\\Deep\\inner.dll"), kErrorAccessDenied);
    EXPECT_EQ(fs.GetInfo("C:\\Bad\\locked.exe", &info), kErrorSuccess);  // attributes stay readable
    // GrantAccess gives 0 for a missing file and 1 once access is granted, and it accepts another
    // letter case.
    EXPECT_EQ(fs.GrantAccess("C:\\Bad\\missing.exe"), 0);
    EXPECT_EQ(fs.GrantAccess("C:\\BAD\\locked.exe"), 1);
    EXPECT_EQ(fs.ReadFile("C:\\Bad\\locked.exe", &bytes), kErrorSuccess);
  }
  // Attributes and grants persist for the next open.
  auto p = b.Open();
  IFileSystem& fs = p->Files();
  FileInfo info;
  ASSERT_EQ(fs.GetInfo("C:\\Bad\\ro.exe", &info), kErrorSuccess);
  EXPECT_EQ(info.attributes, kFileAttributeSystem);
  EXPECT_EQ(fs.DeleteFile("C:\\Bad\\ro.exe"), kErrorSuccess);
  EXPECT_EQ(fs.DeleteFile("C:\\Bad\\locked.exe"), kErrorSuccess);
  // The folder was not granted before the reopening, so its denial still holds.
  EXPECT_EQ(fs.DeleteFile("C:\\Bad\\Deep\\inner.dll"), kErrorAccessDenied);
  EXPECT_EQ(fs.GrantAccess("C:\\Bad\\Deep"), 1);
  EXPECT_EQ(fs.DeleteFile("C:\\Bad\\Deep\\inner.dll"), kErrorSuccess);
}

TEST(MachineFiles, BootTimeMovesAreRecordedAsWindowsRecordsThem) {
  MachineBuilder b;
  b.File("C:\\Bad\\evil.dll", "e").File("C:\\Bad\\new.dll", "n");
  {
    auto p = b.Open();
    IFileSystem& fs = p->Files();
    // An empty target means that the file is to be deleted.
    EXPECT_EQ(fs.MoveFileAtBoot("C:\\Bad\\evil.dll", "", false), kErrorSuccess);
    // True allows replacing the target, which shows in the record as an exclamation mark before
    // the target path.
    EXPECT_EQ(fs.MoveFileAtBoot("c:\\bad\\new.dll", "C:\\Bad\\evil.dll", true), kErrorSuccess);
    EXPECT_EQ(fs.MoveFileAtBoot("C:\\Bad\\gone.dll", "", false), kErrorSuccess);  // need not exist
    // Nothing moved yet.
    std::string bytes;
    EXPECT_EQ(fs.ReadFile("C:\\Bad\\evil.dll", &bytes), kErrorSuccess);
  }
  auto p = b.Open();
  KeyHandle key;
  ASSERT_EQ(p->Registry().OpenKey(kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                  kKeyRead, &key),
            kErrorSuccess);
  uint32_t type;
  std::string data;
  ASSERT_EQ(p->Registry().QueryValue(key, "PendingFileRenameOperations", &type, &data), kErrorSuccess);
  EXPECT_EQ(type, kRegMultiSz);
  EXPECT_EQ(data, Sz("\\??\\C:\\Bad\\evil.dll") + Sz("") + Sz("\\??\\c:\\bad\\new.dll") +
                      Sz("!\\??\\C:\\Bad\\evil.dll") + Sz("\\??\\C:\\Bad\\gone.dll") + Sz("") + Sz(""));
}

TEST(MachineFiles, BootTimeMovesAppendToWhatIsThere) {
  MachineBuilder b;
  b.Value(kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Session Manager",
          "PendingFileRenameOperations", kRegMultiSz, Sz("\\??\\C:\\old.tmp") + Sz("") + Sz(""))
      .File("C:\\x.tmp", "x");
  auto p = b.Open();
  ASSERT_EQ(p->Files().MoveFileAtBoot("C:\\x.tmp", "", false), kErrorSuccess);
  KeyHandle key;
  ASSERT_EQ(p->Registry().OpenKey(kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                  kKeyRead, &key),
            kErrorSuccess);
  uint32_t type;
  std::string data;
  ASSERT_EQ(p->Registry().QueryValue(key, "PendingFileRenameOperations", &type, &data), kErrorSuccess);
  // The new pair goes in before the closing NUL. Placed after it, the pair would lie beyond the
  // end of the list and not be read.
  EXPECT_EQ(data, Sz("\\??\\C:\\old.tmp") + Sz("") + Sz("\\??\\C:\\x.tmp") + Sz("") + Sz(""));
}

TEST(MachineFiles, EngineFolderIsTheHomeDirectory) {
  MachineBuilder b;
  b.EngineFile("LibDefa.dat", "rules").EngineFile("deepscan\\Rerarodavare.dll", "stand-in");
  auto p = b.Open();
  IFileSystem& fs = p->Files();
  std::string folder = p->System().GetEngineFolder();
  EXPECT_EQ(folder, "Z:\\Talvor\\");
  // Needed for the reads, the write and the listing below, which would otherwise find no such
  // path.
  EngineFolderAccess engineFolder;
  std::string bytes;
  EXPECT_EQ(fs.ReadFile(folder + "libdefa.dat", &bytes), kErrorSuccess);
  EXPECT_EQ(bytes, "rules");
  EXPECT_EQ(fs.ReadFile("z:\\talvor\\DEEPSCAN\\rerarodavare.dll", &bytes), kErrorSuccess);
  EXPECT_EQ(fs.WriteFile(folder + "Kovo.log", "line\r\n", WriteMode::kAppend), kErrorSuccess);
  EXPECT_TRUE(HostExists(b.HomeDir() + "/Kovo.log"));
  // Even with access the folder itself cannot be removed; only its content is open to change.
  EXPECT_EQ(fs.RemoveDirectory("Z:\\Talvor"), kErrorAccessDenied);
  std::vector<FindEntry> entries;
  ASSERT_EQ(fs.FindFiles("Z:\\Talvor\\*.dat", &entries), kErrorSuccess);
  // The log written above and the deepscan folder are there as well, but neither matches *.dat.
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"LibDefa.dat"}));
}

}  // namespace
}  // namespace talvor::machine
