// The test machine builder and the platform opened over what it writes.
#include "platform/machine/machine_builder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/machine/machine_platform.h"

namespace talvor::machine {
namespace {

using namespace talvor::platform;

TEST(MachineBuilder, BuiltMachineShowsRegistryFilesAndFacts) {
  MachineBuilder b;
  b.Os(kPlatformNt, 6, 1, 7601, "Service Pack 1")
      .UserName("张三")
      .Env("Foo", "C:\\Foo")
      .String(kHkeyLocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Tool",
              "C:\\Tool\\tool.exe /s")
      .Dword(kHkeyCurrentUser, "Software\\Kovo", "Count", 7)
      .Value(kHkeyLocalMachine, "Software\\Kovo", "Blob", kRegBinary, std::string("\x01\x00\xff", 3))
      .File("C:\\Tool\\tool.exe", "MZ-bytes", kFileAttributeHidden)
      .Folder("C:\\Empty")
      .EngineFile("LibRun.dat", "library");
  auto p = b.Open();

  KeyHandle run;
  // The key is opened, and the value below queried, in another letter case than they were written
  // in.
  ASSERT_EQ(p->Registry().OpenKey(kHkeyLocalMachine, "SOFTWARE\\microsoft\\Windows\\CurrentVersion\\Run",
                                  kKeyRead, &run),
            kErrorSuccess);
  uint32_t type = 0;
  std::string data;
  ASSERT_EQ(p->Registry().QueryValue(run, "tool", &type, &data), kErrorSuccess);
  EXPECT_EQ(type, kRegSz);
  // The text has 19 characters; the stored data also holds the closing NUL, which makes 20.
  EXPECT_EQ(data, std::string("C:\\Tool\\tool.exe /s\0", 20));
  p->Registry().CloseKey(run);

  KeyHandle kovo;
  ASSERT_EQ(p->Registry().OpenKey(kHkeyCurrentUser, "Software\\Kovo", kKeyRead, &kovo), kErrorSuccess);
  ASSERT_EQ(p->Registry().QueryValue(kovo, "Count", &type, &data), kErrorSuccess);
  EXPECT_EQ(type, kRegDword);
  // A DWORD is stored as four bytes with the lowest first.
  EXPECT_EQ(data, std::string("\x07\x00\x00\x00", 4));

  FileInfo info;
  ASSERT_EQ(p->Files().GetInfo("c:\\TOOL\\Tool.EXE", &info), kErrorSuccess);
  EXPECT_EQ(info.size, 8u);
  // Attributes passed to File are taken as they are, with no archive bit added.
  EXPECT_EQ(info.attributes, kFileAttributeHidden);
  ASSERT_EQ(p->Files().GetInfo("C:\\Empty", &info), kErrorSuccess);
  EXPECT_EQ(info.attributes, kFileAttributeDirectory);

  std::string bytes;
  // Files under the engine folder can be read only while such an object is in scope; without it
  // the same read reports that the path is not found.
  EngineFolderAccess engineFolder;
  EXPECT_EQ(p->Files().ReadFile(p->System().GetEngineFolder() + "LibRun.dat", &bytes), kErrorSuccess);
  EXPECT_EQ(bytes, "library");

  EXPECT_EQ(p->System().GetUserName(), "张三");
  EXPECT_EQ(p->System().GetVersion().build, 7601u);
  // The variable was set as Foo, so its name is looked up without regard to case.
  EXPECT_EQ(p->System().ExpandEnvironmentStrings("%foo%\\x"), "C:\\Foo\\x");
  std::string appData;
  ASSERT_TRUE(p->System().GetSpecialFolder(kCsidlAppData, false, &appData));
  // The profile folder is built from the name given to UserName.
  EXPECT_EQ(appData, "C:\\Users\\张三\\AppData\\Roaming");
}

TEST(MachineBuilder, RemovesItsDirectories) {
  std::string dir, home;
  {
    MachineBuilder b;
    b.File("C:\\a.txt", "x");
    dir = b.Build();
    home = b.HomeDir();
    struct stat st;
    // Shows that the machine was really written; otherwise the checks after the block would pass
    // for a directory that had not existed.
    ASSERT_EQ(stat((dir + "/drive_c/a.txt").c_str(), &st), 0);
  }
  struct stat st;
  EXPECT_NE(stat(dir.c_str(), &st), 0);
  EXPECT_NE(stat(home.c_str(), &st), 0);
}

TEST(MachineBuilder, RefusesPathsOutsideADrive) {
  MachineBuilder b;
  // Here .. would climb above the root of the drive, and the next path names no drive at all.
  EXPECT_THROW(b.File("C:\\..\\escape.txt", "x"), std::invalid_argument);
  EXPECT_THROW(b.File("relative.txt", "x"), std::invalid_argument);
}

TEST(ScopedPlatform, InstallsAndRestores) {
  // The builders are declared before the platforms opened from them, so they are destroyed after
  // them.
  MachineBuilder outer, inner;
  outer.UserName("outer");
  inner.UserName("inner");
  ScopedPlatform a(outer.Open());
  EXPECT_EQ(Get().System().GetUserName(), "outer");
  {
    // While b lives it replaces a; leaving the block must put a back, not leave Get without a
    // platform.
    ScopedPlatform b(inner.Open());
    EXPECT_EQ((*b).System().GetUserName(), "inner");
  }
  EXPECT_EQ(Get().System().GetUserName(), "outer");
}

}  // namespace
}  // namespace talvor::machine
