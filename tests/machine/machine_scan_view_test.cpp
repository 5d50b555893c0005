// A scan reads each folder and entry of the machine's drives from the host
// once: what it must still see (its own changes, the host as it is at the
// next scan and at every change after it) and what a stale view must never
// give (a way past a folder swapped for a link to the host).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "host_files.h"
#include "platform/machine/machine_builder.h"
#include "platform/machine/machine_files.h"

namespace talvor::machine {
namespace {

using namespace talvor::platform;

using machine_test::HostRead;
using machine_test::HostWrite;

uint64_t SizeOf(IFileSystem& fs, const std::string& path) {
  FileInfo info;
  return fs.GetInfo(path, &info) == kErrorSuccess ? info.size : ~0ull;
}

std::vector<std::string> Names(IFileSystem& fs, const std::string& pattern) {
  std::vector<FindEntry> entries;
  std::vector<std::string> names;
  if (fs.FindFiles(pattern, &entries) == kErrorSuccess)
    for (const FindEntry& e : entries) names.push_back(e.name);
  return names;
}

TEST(ScanView, ChangesMadeDuringTheScanAreSeenAtOnce) {
  MachineBuilder b;
  b.File("C:\\Data\\a.txt", "a").Folder("C:\\Data\\Old");
  auto p = b.Open();
  auto& files = dynamic_cast<MachineFiles&>(p->Files());
  files.SetScanning(true);
  ASSERT_EQ(SizeOf(files, "C:\\Data\\a.txt"), 1u);
  ASSERT_EQ(Names(files, "C:\\Data\\*.txt"), std::vector<std::string>{"a.txt"});

  ASSERT_EQ(files.WriteFile("C:\\Data\\a.txt", "12345", WriteMode::kCreateAlways), kErrorSuccess);
  EXPECT_EQ(SizeOf(files, "C:\\Data\\a.txt"), 5u);
  ASSERT_EQ(files.WriteFile("C:\\Data\\b.txt", "b", WriteMode::kCreateAlways), kErrorSuccess);
  EXPECT_EQ(Names(files, "C:\\Data\\*.txt"), (std::vector<std::string>{"a.txt", "b.txt"}));
  ASSERT_EQ(files.DeleteFile("C:\\Data\\a.txt"), kErrorSuccess);
  EXPECT_EQ(SizeOf(files, "C:\\Data\\a.txt"), ~0ull);
  // A folder moved with what is inside it: nothing is found at the old place.
  ASSERT_EQ(files.WriteFile("C:\\Data\\Old\\inner.txt", "in", WriteMode::kCreateAlways), kErrorSuccess);
  ASSERT_EQ(files.MoveFile("C:\\Data\\Old", "C:\\Data\\New", false), kErrorSuccess);
  EXPECT_EQ(SizeOf(files, "C:\\Data\\Old\\inner.txt"), ~0ull);
  EXPECT_EQ(SizeOf(files, "C:\\Data\\New\\inner.txt"), 2u);
  files.SetScanning(false);
}

TEST(ScanView, ADriveRootShowsTheTimesAChangeInItGave) {
  MachineBuilder b;
  b.Folder("C:\\Data");
  auto p = b.Open();
  auto& files = dynamic_cast<MachineFiles&>(p->Files());
  const struct timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (b.Dir() + "/drive_c").c_str(), longAgo, 0), 0);
  files.SetScanning(true);
  FileInfo before, after;
  ASSERT_EQ(files.GetInfo("C:\\", &before), kErrorSuccess);
  ASSERT_EQ(files.WriteFile("C:\\new.txt", "n", WriteMode::kCreateAlways), kErrorSuccess);
  ASSERT_EQ(files.GetInfo("C:\\", &after), kErrorSuccess);
  EXPECT_GT(after.lastWriteTime, before.lastWriteTime);
  files.SetScanning(false);
}

TEST(ScanView, TheHostIsReadAgainAtTheNextScanAndAtAChangeAfterTheScan) {
  MachineBuilder b;
  b.File("C:\\Data\\a.txt", "a").File("C:\\Data\\gone.txt", "g");
  auto p = b.Open();
  auto& files = dynamic_cast<MachineFiles&>(p->Files());
  const std::string data = b.Dir() + "/drive_c/Data";
  files.SetScanning(true);
  ASSERT_EQ(SizeOf(files, "C:\\Data\\a.txt"), 1u);
  ASSERT_EQ(SizeOf(files, "C:\\Data\\gone.txt"), 1u);
  files.SetScanning(false);

  // Another program changes the drive between two scans.
  HostWrite(data + "/a.txt", "123");
  HostWrite(data + "/c.txt", "c");
  files.SetScanning(true);
  EXPECT_EQ(SizeOf(files, "C:\\Data\\a.txt"), 3u);
  EXPECT_EQ(Names(files, "C:\\Data\\*.txt"), (std::vector<std::string>{"a.txt", "c.txt", "gone.txt"}));
  files.SetScanning(false);

  // A repair after the scan acts on the host as it is: a file removed
  // meanwhile is not found (not refused), and later reads see the host.
  ASSERT_EQ(unlink((data + "/gone.txt").c_str()), 0);
  EXPECT_EQ(files.DeleteFile("C:\\Data\\gone.txt"), kErrorFileNotFound);
  HostWrite(data + "/a.txt", "12345");
  EXPECT_EQ(SizeOf(files, "C:\\Data\\a.txt"), 5u);
}

TEST(ScanView, AFolderSwappedForALinkDuringTheScanLeadsNowhere) {
  struct Case {
    const char* what;
    std::function<bool(IFileSystem&)> reachedHost;  // true when the host folder was read or changed
  } cases[] = {
      {"read", [](IFileSystem& fs) {
         std::string bytes;
         return fs.ReadFile("C:\\Startup\\victim.txt", &bytes) == kErrorSuccess && bytes == "host";
       }},
      {"read in pieces", [](IFileSystem& fs) {
         std::string bytes;
         fs.ReadFileInPieces("C:\\Startup\\victim.txt", [&](const char* d, size_t n) { bytes.append(d, n); });
         return bytes == "host";
       }},
      {"copy out", [](IFileSystem& fs) {
         std::string bytes;
         return fs.CopyFile("C:\\Startup\\victim.txt", "C:\\copy.txt", false) == kErrorSuccess &&
                fs.ReadFile("C:\\copy.txt", &bytes) == kErrorSuccess && bytes == "host";
       }},
      {"write", [](IFileSystem& fs) {
         fs.WriteFile("C:\\Startup\\victim.txt", "changed", WriteMode::kCreateAlways);
         return false;
       }},
      {"delete", [](IFileSystem& fs) {
         fs.DeleteFile("C:\\Startup\\victim.txt");
         return false;
       }},
      {"move out", [](IFileSystem& fs) {
         fs.MoveFile("C:\\Startup\\victim.txt", "C:\\moved.txt", false);
         return false;
       }},
  };
  for (const Case& c : cases) {
    MachineBuilder b;
    b.File("C:\\Startup\\victim.txt", "machine");
    const std::string dir = b.Build();
    const std::string outside = dir + "/../outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    HostWrite(outside + "/victim.txt", "host");
    auto p = b.Open();
    auto& files = dynamic_cast<MachineFiles&>(p->Files());
    files.SetScanning(true);
    ASSERT_EQ(SizeOf(files, "C:\\Startup\\victim.txt"), 7u) << c.what;
    // Another process swaps the folder the scan has looked at for a link.
    ASSERT_EQ(rename((dir + "/drive_c/Startup").c_str(), (dir + "/drive_c/Startup.old").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (dir + "/drive_c/Startup").c_str()), 0);
    EXPECT_FALSE(c.reachedHost(files)) << c.what;
    files.SetScanning(false);
    EXPECT_EQ(HostRead(outside + "/victim.txt"), "host") << c.what;
    struct stat st;
    EXPECT_NE(lstat((outside + "/moved.txt").c_str(), &st), 0) << c.what;
  }
}

TEST(ScanView, FilesAndFoldersMadeBelowAFolderTheScanWalkedAreSeen) {
  MachineBuilder b;
  b.Folder("C:\\Data\\Sub");
  auto p = b.Open();
  auto& files = dynamic_cast<MachineFiles&>(p->Files());
  files.SetScanning(true);
  // Looked up while missing: the walks to Sub and to the missing New are kept.
  ASSERT_EQ(SizeOf(files, "C:\\Data\\Sub\\a.txt"), ~0ull);
  ASSERT_EQ(SizeOf(files, "C:\\Data\\New\\b.txt"), ~0ull);
  ASSERT_EQ(files.WriteFile("C:\\Data\\Sub\\a.txt", "12", WriteMode::kCreateAlways), kErrorSuccess);
  EXPECT_EQ(SizeOf(files, "C:\\Data\\Sub\\a.txt"), 2u);
  EXPECT_EQ(SizeOf(files, "C:\\data\\SUB\\A.TXT"), 2u);
  ASSERT_EQ(files.CreateDirectory("C:\\Data\\New"), kErrorSuccess);
  ASSERT_EQ(files.WriteFile("C:\\Data\\New\\b.txt", "123", WriteMode::kCreateAlways), kErrorSuccess);
  EXPECT_EQ(SizeOf(files, "C:\\Data\\New\\b.txt"), 3u);
  // A folder removed takes what lay below it along.
  ASSERT_EQ(files.DeleteFile("C:\\Data\\New\\b.txt"), kErrorSuccess);
  ASSERT_EQ(files.RemoveDirectory("C:\\Data\\New"), kErrorSuccess);
  EXPECT_EQ(SizeOf(files, "C:\\Data\\New\\b.txt"), ~0ull);
  files.SetScanning(false);
}

TEST(ScanView, ALinkMadeAfterTheFolderWasWalkedIsRefused) {
  MachineBuilder b;
  b.File("C:\\Data\\Sub\\a.txt", "machine");
  const std::string dir = b.Build();
  const std::string outside = dir + "/../outside-walked";
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  HostWrite(outside + "/a.txt", "host");
  HostWrite(outside + "/b.txt", "host");
  auto p = b.Open();
  auto& files = dynamic_cast<MachineFiles&>(p->Files());
  files.SetScanning(true);
  ASSERT_EQ(SizeOf(files, "C:\\Data\\Sub\\a.txt"), 7u);
  ASSERT_EQ(SizeOf(files, "C:\\Data\\Sub\\b.txt"), ~0ull);
  files.SetScanning(false);
  // Between two scans another process swaps the walked folder for a link out.
  ASSERT_EQ(rename((dir + "/drive_c/Data/Sub").c_str(), (dir + "/drive_c/Data/Sub.old").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (dir + "/drive_c/Data/Sub").c_str()), 0);
  files.SetScanning(true);
  EXPECT_EQ(SizeOf(files, "C:\\Data\\Sub\\a.txt"), ~0ull);
  EXPECT_EQ(SizeOf(files, "C:\\Data\\Sub\\b.txt"), ~0ull);
  std::string bytes;
  EXPECT_NE(files.ReadFile("C:\\Data\\Sub\\b.txt", &bytes), kErrorSuccess);
  files.SetScanning(false);
  // Nor does a change after the scan reach through it.
  EXPECT_NE(files.WriteFile("C:\\Data\\Sub\\a.txt", "changed", WriteMode::kCreateAlways), kErrorSuccess);
  EXPECT_NE(files.ReadFile("C:\\Data\\Sub\\b.txt", &bytes), kErrorSuccess);
  EXPECT_EQ(HostRead(outside + "/a.txt"), "host");
}

}  // namespace
}  // namespace talvor::machine
