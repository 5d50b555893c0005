// What a hostile machine cannot reach: the engine's own folder, host folders
// swapped in for machine folders between a check and a change, the targets
// of links that a repair deletes or moves, and host files linked into the
// machine directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "host_files.h"
#include "platform/machine/machine_builder.h"
#include "platform/machine/machine_files.h"
#include "platform/machine/machine_platform.h"
#include "system/repair.h"

namespace talvor::machine {
namespace {

using namespace talvor::platform;

// lstat looks at the name itself, so a link counts as existing even when its target is gone.
bool HostExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool HostIsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

using machine_test::HostRead;
using machine_test::HostWrite;

// ---------------------------------------------------------------------------
// The engine's folder

TEST(EngineFolder, NothingTheMachineNamesReachesIt) {
  MachineBuilder b;
  // One file to read, one to change and one ordinary machine file, so that traffic in both
  // directions can be tried.
  b.EngineFile("LibRun.dat", "library").EngineFile("Kovo.log", "log\r\n").File("C:\\x.txt", "x");
  b.Json("/hostProcess", "Z:\\Talvor\\talvor.exe");  // bare names would be looked up there first
  auto p = b.Open();
  IFileSystem& fs = p->Files();
  const std::string home = b.HomeDir();
  std::string text;
  FileInfo info;
  std::vector<FindEntry> entries;
  std::unique_ptr<IFileReader> reader;
  struct Case {
    const char* what;
    std::function<long()> act;
  } cases[] = {
      {"info", [&] { return fs.GetInfo("Z:\\Talvor\\LibRun.dat", &info); }},
      {"read", [&] { return fs.ReadFile("z:\\TALVOR\\librun.dat", &text); }},
      {"open", [&] { return fs.OpenForReading("Z:\\Talvor\\LibRun.dat", &reader); }},
      {"list", [&] { return fs.FindFiles("Z:\\Talvor\\*", &entries); }},
      {"list through ..", [&] { return fs.FindFiles("Z:\\Talvor\\x\\..\\*.dat", &entries); }},
      {"make a folder", [&] { return fs.CreateDirectory("Z:\\Talvor\\Startup"); }},
      {"move out", [&] { return fs.MoveFile("Z:\\Talvor\\LibRun.dat", "C:\\LibRun.dat", false); }},
      {"move in", [&] { return fs.MoveFile("C:\\x.txt", "Z:\\Talvor\\x.txt", false); }},
      {"copy out", [&] { return fs.CopyFile("Z:\\Talvor\\LibRun.dat", "C:\\copy.dat", false); }},
      {"delete", [&] { return fs.DeleteFile("Z:\\Talvor\\Kovo.log"); }},
      {"append", [&] { return fs.WriteFile("Z:\\Talvor\\Kovo.log", "x", WriteMode::kAppend); }},
      {"short name", [&] { return fs.GetShortPathName("Z:\\Talvor\\LibRun.dat", &text); }},
  };
  // The answer is the one a missing drive gives, so the machine cannot even learn that the folder
  // is there.
  for (const Case& c : cases) EXPECT_EQ(c.act(), kErrorPathNotFound) << c.what;
  // The host process is set to live in the engine's folder, so a search of that folder would find
  // LibRun.dat.
  EXPECT_FALSE(fs.SearchPath("LibRun.dat", "", &text));
  EXPECT_EQ(fs.GetDriveType("Z:\\"), kDriveNoRootDir);
  // An error code does not prove that nothing happened, so the files are also compared directly on
  // the host.
  EXPECT_EQ(HostRead(home + "/LibRun.dat"), "library");
  EXPECT_EQ(HostRead(home + "/Kovo.log"), "log\r\n");
  EXPECT_FALSE(HostExists(home + "/Startup"));
  EXPECT_FALSE(HostExists(home + "/x.txt"));
  EXPECT_FALSE(HostExists(b.Dir() + "/drive_c/LibRun.dat"));

  // The engine's own reads and writes still reach its files.
  EngineFolderAccess engineFolder;
  // This path was refused above; the object now in scope is the only difference.
  EXPECT_EQ(fs.ReadFile("Z:\\Talvor\\LibRun.dat", &text), kErrorSuccess);
  EXPECT_EQ(text, "library");
  EXPECT_EQ(fs.WriteFile("Z:\\Talvor\\Kovo.log", "more\r\n", WriteMode::kAppend), kErrorSuccess);
  EXPECT_EQ(HostRead(home + "/Kovo.log"), "log\r\nmore\r\n");
}

TEST(EngineFolder, ASpecialFolderNamingItIsNeitherMadeNorListed) {
  MachineBuilder b;
  b.SpecialFolder(kCsidlStartup, "Z:\\Talvor\\Startup").EngineFile("Kovo.log", "log");
  auto p = b.Open();
  std::string path;
  // Passing true asks for the folder to be created, which is the case that could leave a Startup
  // folder on the host.
  EXPECT_FALSE(p->System().GetSpecialFolder(kCsidlStartup, true, &path));
  EXPECT_FALSE(HostExists(b.HomeDir() + "/Startup"));
}

// ---------------------------------------------------------------------------
// Changes pinned to the folder that was checked

TEST(MachineChanges, AFolderSwappedForALinkAfterTheCheckLeavesTheHostUntouched) {
  struct Case {
    const char* what;
    std::function<long(IFileSystem&)> act;
  } cases[] = {
      {"delete", [](IFileSystem& fs) { return fs.DeleteFile("C:\\Startup\\victim.txt"); }},
      {"move out", [](IFileSystem& fs) { return fs.MoveFile("C:\\Startup\\victim.txt", "C:\\moved.txt", false); }},
      {"move over", [](IFileSystem& fs) { return fs.MoveFile("C:\\other.txt", "C:\\Startup\\victim.txt", true); }},
      {"move in", [](IFileSystem& fs) { return fs.MoveFile("C:\\other.txt", "C:\\Startup\\new.txt", false); }},
      {"write", [](IFileSystem& fs) {
         return fs.WriteFile("C:\\Startup\\victim.txt", "changed", WriteMode::kCreateAlways);
       }},
      {"append", [](IFileSystem& fs) {
         return fs.WriteFile("C:\\Startup\\victim.txt", "changed", WriteMode::kAppend);
       }},
      {"create", [](IFileSystem& fs) {
         return fs.WriteFile("C:\\Startup\\new.txt", "new", WriteMode::kCreateAlways);
       }},
      {"copy over", [](IFileSystem& fs) { return fs.CopyFile("C:\\other.txt", "C:\\Startup\\victim.txt", false); }},
      {"make a folder", [](IFileSystem& fs) { return fs.CreateDirectory("C:\\Startup\\newdir"); }},
      {"remove a folder", [](IFileSystem& fs) { return fs.RemoveDirectory("C:\\Startup\\emptydir"); }},
  };
  // The hook alters the machine for good, so each case builds its own.
  for (const Case& c : cases) {
    MachineBuilder b;
    b.File("C:\\Startup\\victim.txt", "machine").Folder("C:\\Startup\\emptydir").File("C:\\other.txt", "other");
    const std::string dir = b.Build();
    const std::string outside = dir + "/../outside";
    // The folder must be new, so that nothing left by an earlier case can decide the result.
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    // The outside folder holds the same names as Startup, so an operation that followed the link
    // would find something to change.
    ASSERT_EQ(mkdir((outside + "/emptydir").c_str(), 0755), 0);
    HostWrite(outside + "/victim.txt", "host");
    auto p = b.Open();
    // The hook belongs to MachineFiles and not to the interface, hence the cast; the assertion
    // after it stops the test before a null pointer is used.
    auto* files = dynamic_cast<MachineFiles*>(&p->Files());
    ASSERT_NE(files, nullptr);
    // Another process swaps the checked folder for a link to a host folder.
    bool swapped = false;
    // The hook runs after the path was checked and before the change is made. The flag limits the
    // swap to one run, as a second rename would fail on the Startup.old that then exists.
    files->SetBeforeChangeHook([&](const std::string&) {
      if (swapped) return;
      swapped = true;
      ASSERT_EQ(rename((dir + "/drive_c/Startup").c_str(), (dir + "/drive_c/Startup.old").c_str()), 0);
      ASSERT_EQ(symlink(outside.c_str(), (dir + "/drive_c/Startup").c_str()), 0);
    });
    EXPECT_NE(c.act(*files), kErrorSuccess) << c.what;
    // Without this a case could fail before the hook was reached and still look like a pass.
    EXPECT_TRUE(swapped) << c.what;
    EXPECT_EQ(HostRead(outside + "/victim.txt"), "host") << c.what;
    EXPECT_TRUE(HostExists(outside + "/emptydir")) << c.what;
    EXPECT_FALSE(HostExists(outside + "/new.txt")) << c.what;
    EXPECT_FALSE(HostExists(outside + "/newdir")) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Links inside the machine

TEST(MachineLinks, DeletingOrMovingALinkChangesTheLinkNotItsTarget) {
  MachineBuilder b;
  b.File("C:\\WINDOWS\\system32\\config\\SYSTEM", "hive").File("C:\\Data\\keep.txt", "data")
      .File("C:\\other.txt", "other").Folder("C:\\Startup").Folder("C:\\Store");
  const std::string dir = b.Build();
  const std::string startup = dir + "/drive_c/Startup";
  // The targets are relative to Startup, so ../WINDOWS stays inside drive_c. These links are
  // therefore allowed, and the operations have to cope with them rather than refuse them.
  for (const char* name : {"a.lnk", "b.lnk", "c.lnk"})
    ASSERT_EQ(symlink("../WINDOWS/system32/config/SYSTEM", (startup + "/" + name).c_str()), 0);
  ASSERT_EQ(symlink("../Data", (startup + "/folder").c_str()), 0);
  auto p = b.Open();
  IFileSystem& fs = p->Files();
  const std::string hive = dir + "/drive_c/WINDOWS/system32/config/SYSTEM";

  EXPECT_EQ(fs.DeleteFile("C:\\Startup\\a.lnk"), kErrorSuccess);
  EXPECT_FALSE(HostExists(startup + "/a.lnk"));

  EXPECT_EQ(fs.MoveFile("C:\\Startup\\b.lnk", "C:\\Store\\b.lnk", false), kErrorSuccess);
  EXPECT_FALSE(HostExists(startup + "/b.lnk"));
  // The link itself moved. Had the move followed it, Store would hold the hive as a regular file.
  EXPECT_TRUE(HostIsLink(dir + "/drive_c/Store/b.lnk"));

  // Replacing a link replaces the link, not the file it leads to.
  EXPECT_EQ(fs.MoveFile("C:\\other.txt", "C:\\Startup\\c.lnk", true), kErrorSuccess);
  EXPECT_EQ(HostRead(startup + "/c.lnk"), "other");
  EXPECT_FALSE(HostIsLink(startup + "/c.lnk"));

  // Data is not empty, so a removal that followed the link could not succeed; success means that
  // the link was removed.
  EXPECT_EQ(fs.RemoveDirectory("C:\\Startup\\folder"), kErrorSuccess);
  EXPECT_FALSE(HostExists(startup + "/folder"));

  // The three .lnk links lead to this one file, so a single comparison at the end covers the
  // delete, the move and the replacement.
  EXPECT_EQ(HostRead(hive), "hive");
  EXPECT_EQ(HostRead(dir + "/drive_c/Data/keep.txt"), "data");
}

TEST(ProtectedFiles, StayProtectedWhateverTheSpellingOrLink) {
  MachineBuilder b;
  b.File("C:\\WINDOWS\\system32\\svchost.exe", "MZ").File("C:\\WINDOWS\\explorer.exe", "MZ").Folder("C:\\Startup");
  const std::string dir = b.Build();
  // Two links stand in for folders on the way to a system file, and the third is a link that bears
  // a system file's name itself.
  ASSERT_EQ(symlink("WINDOWS/system32", (dir + "/drive_c/sys").c_str()), 0);
  ASSERT_EQ(symlink("WINDOWS", (dir + "/drive_c/win").c_str()), 0);
  ASSERT_EQ(symlink("../WINDOWS/system32/svchost.exe", (dir + "/drive_c/Startup/svchost.exe").c_str()), 0);
  // IsProtectedFile and RemoveFile take no platform, so the one under test has to be installed for
  // them.
  ScopedPlatform platform(b.Open());
  const std::string svchost = dir + "/drive_c/WINDOWS/system32/svchost.exe";

  // The spellings mix folder links, letter case, . and .. parts. C:\Startup\..\sys\svchost.exe,
  // for example, becomes C:\sys\svchost.exe and then leads through sys to system32.
  for (const char* path : {"C:\\sys\\svchost.exe", "c:\\SYS\\.\\SVCHOST.EXE", "C:\\win\\system32\\svchost.exe",
                           "C:\\win\\Explorer.exe", "C:\\Startup\\..\\sys\\svchost.exe"}) {
    EXPECT_TRUE(IsProtectedFile(path)) << path;
    // The 0 means that nothing was removed, which the host checks after the loop confirm.
    EXPECT_EQ(RemoveFile(path), 0) << path;
  }
  EXPECT_TRUE(HostExists(svchost));
  EXPECT_TRUE(HostExists(dir + "/drive_c/WINDOWS/explorer.exe"));

  // A link of that name elsewhere is not the system file: removing it
  // removes the link and leaves the file it leads to.
  EXPECT_FALSE(IsProtectedFile("C:\\Startup\\svchost.exe"));
  // Links among the folders of a path count when protection is decided, but a link as the last
  // part stands for itself.
  RemoveFile("C:\\Startup\\svchost.exe");
  EXPECT_FALSE(HostExists(dir + "/drive_c/Startup/svchost.exe"));
  EXPECT_EQ(HostRead(svchost), "MZ");
}

// ---------------------------------------------------------------------------
// Files of the machine directory

std::string OpenError(const std::string& dir, const std::string& home) {
  std::string error;
  EXPECT_EQ(OpenMachine(dir, home, &error), nullptr);
  return error;
}

TEST(MachineDirectory, FilesThatAreLinksAreRefusedAndNeverQuoted) {
  for (const char* name : {"machine.json", "machine-state.json"}) {
    MachineBuilder b;
    const std::string dir = b.Build();
    const std::string secret = dir + "/../secret.json";
    // The text after the closing brace is a JSON error placed right beside the marker, where a
    // parser's message would be likely to quote it.
    HostWrite(secret, "{\"token\": \"host-secret-7731\"} trailing host-secret-7731");
    const std::string file = dir + "/" + name;
    // symlink fails on a name that exists, so the name is freed first. The result is not checked,
    // as there may be no such file.
    unlink(file.c_str());
    ASSERT_EQ(symlink(secret.c_str(), file.c_str()), 0);
    const std::string error = OpenError(dir, b.HomeDir());
    EXPECT_NE(error.find(std::string(name) + ": not a regular file"), std::string::npos) << error;
    // Searching for the front part of the marker also catches a message that quotes it cut short.
    EXPECT_EQ(error.find("host-secret"), std::string::npos) << error;
  }
}

TEST(MachineDirectory, MalformedFilesAreReportedWithoutTheirText) {
  // The cases fail at different depths: text that is no JSON, a bad value, an unknown attribute
  // name, a key without a known root and an object left open. The marker sits at the spot a
  // message would want to quote.
  struct Case {
    const char* file;
    const char* text;
  } cases[] = {
      {"machine.json", "secret-7731:x:0:0"},
      {"machine.json", "{\"os\": secret-7731}"},
      {"machine.json", "{\"fileAttributes\": {\"C:\\\\x\": [\"secret-7731\"]}}"},
      {"machine.json", "{\"deniedKeys\": [\"secret-7731\\\\x\"]}"},
      {"machine-state.json", "{\"grantedKeys\": secret-7731"},
  };
  for (const Case& c : cases) {
    MachineBuilder b;
    const std::string dir = b.Build();
    HostWrite(dir + "/" + c.file, c.text);
    const std::string error = OpenError(dir, b.HomeDir());
    // The message still has to name the file, or the user could not tell which one to repair.
    EXPECT_NE(error.find(c.file), std::string::npos) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << c.text << " -> " << error;
  }
}

}  // namespace
}  // namespace talvor::machine
