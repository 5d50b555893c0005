// Files that are not what a scan may read whole: pipes, devices and huge
// files inside a machine's drive are listed, but only regular files are
// opened, and large ones only in pieces.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "library/md5.h"
#include "platform/machine/machine_builder.h"
#include "system/file_facts.h"
#include "talvor/talvor.h"

namespace talvor::machine {
namespace {

using namespace talvor::platform;

constexpr char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string FixtureDll() {
  std::ifstream in(TALVOR_SOURCE_DIR "/tests/machine_formats/fixtures/no_translation.dll", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a scan reads of one file: none of it may hang or read without limit.
struct Reads {
  long info;
  long read;
  long open;
  bool version;
  bool shortcut;
  int md5;
};

Reads ReadAll(IPlatform& p, const std::string& path) {
  Reads r{};
  FileInfo info;
  std::string bytes;
  std::unique_ptr<IFileReader> reader;
  VersionResource version;
  ShellLink link;
  std::string md5;
  r.info = p.Files().GetInfo(path, &info);
  r.read = p.Files().ReadFile(path, &bytes);
  r.open = p.Files().OpenForReading(path, &reader);
  r.version = p.Versions().Read(path, &version);
  r.shortcut = p.ShellLinks().Load(path, &link);
  r.md5 = FileMd5Hex(path, &md5, 33, kMd5LimitStartup);
  return r;
}

TEST(SpecialFiles, APipeIsListedButNeverOpened) {
  MachineBuilder b;
  b.Folder("C:\\Startup");
  const std::string dir = b.Build();
  ASSERT_EQ(mkfifo((dir + "/drive_c/Startup/pipe.lnk").c_str(), 0644), 0);
  ScopedPlatform p(b.Open());
  Reads r = ReadAll(*p, "C:\\Startup\\pipe.lnk");
  EXPECT_EQ(r.info, kErrorSuccess);
  EXPECT_EQ(r.read, kErrorAccessDenied);
  EXPECT_EQ(r.open, kErrorAccessDenied);
  EXPECT_FALSE(r.version);
  EXPECT_FALSE(r.shortcut);
  EXPECT_EQ(r.md5, 0);
  EXPECT_NE(p->Files().CopyFile("C:\\Startup\\pipe.lnk", "C:\\copy.lnk", false), kErrorSuccess);
  EXPECT_NE(p->Files().WriteFile("C:\\Startup\\pipe.lnk", "x", WriteMode::kAppend), kErrorSuccess);
}

TEST(SpecialFiles, ADeviceIsNeverRead) {
  MachineBuilder b;
  const std::string dir = b.Build();
  // A device like /dev/zero: endless bytes. Making one needs the right to.
  if (mknod((dir + "/drive_c/zero.exe").c_str(), S_IFCHR | 0644, makedev(1, 5)) != 0)
    GTEST_SKIP() << "cannot make a device node here (errno " << errno << ")";
  ScopedPlatform p(b.Open());
  Reads r = ReadAll(*p, "C:\\zero.exe");
  EXPECT_EQ(r.read, kErrorAccessDenied);
  EXPECT_EQ(r.open, kErrorAccessDenied);
  EXPECT_FALSE(r.version);
  EXPECT_FALSE(r.shortcut);
  EXPECT_EQ(r.md5, 0);
}

TEST(SpecialFiles, AHugeFileIsReadInPiecesOrNotAtAll) {
  MachineBuilder b;
  b.File("C:\\big.exe", FixtureDll());
  const std::string dir = b.Build();
  // 1.5 GiB without the disk space: the rest of the file is a hole.
  ASSERT_EQ(truncate((dir + "/drive_c/big.exe").c_str(), 1536ll << 20), 0);
  ScopedPlatform p(b.Open());
  Reads r = ReadAll(*p, "C:\\big.exe");
  EXPECT_EQ(r.info, kErrorSuccess);
  EXPECT_EQ(r.read, kErrorFileTooLarge);
  EXPECT_EQ(r.open, kErrorSuccess);
  EXPECT_TRUE(r.version);  // only the headers and the resource are read
  EXPECT_FALSE(r.shortcut);
  EXPECT_EQ(r.md5, 0);  // above the hashing limit
}

TEST(SpecialFiles, Md5IsTheSameReadInPieces) {
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i * 7));
  MachineBuilder b;
  b.File("C:\\app.exe", bytes);
  ScopedPlatform p(b.Open());
  uint8_t digest[16];
  Md5(bytes.data(), bytes.size(), digest);
  std::string md5;
  ASSERT_EQ(FileMd5Hex("C:\\app.exe", &md5, 33, kMd5LimitStartup), 1);
  EXPECT_EQ(md5, DigestToHex(digest));
}

// The Run module's scan through the engine: it returns, and lists the
// entries naming a pipe or the engine's own library without their facts.
intptr_t QuietHost(void*, unsigned int, uintptr_t, intptr_t) { return 0; }

TEST(SpecialFiles, ARunScanOverPipesAndTheEngineFolderReturnsWithoutTheirFacts) {
  const std::string library = "library bytes of the engine";
  MachineBuilder b;
  b.String(kHkeyLocalMachine, kRunKey, "pipe", "C:\\pipe.exe")
      .String(kHkeyLocalMachine, kRunKey, "engine", "Z:\\Talvor\\LibRun.dat")
      .EngineFile("LibRun.dat", library);
  const std::string dir = b.Build();
  ASSERT_EQ(mkfifo((dir + "/drive_c/pipe.exe").c_str(), 0644), 0);
  ScopedPlatform p(b.Open());
  int window = 0;
  EngSetHostProc(&QuietHost);
  EngLoad(&window, TALVOR_MODULE_RUN);
  EngSetHostProc(nullptr);
  uint8_t digest[16];
  Md5(library.data(), library.size(), digest);
  const std::string libraryMd5 = DigestToHex(digest);
  std::vector<std::string> names;
  uint32_t position = 0;
  HIJACK_INFO* item = nullptr;
  while (EngGetNext(&position, &item) && item) {
    names.push_back(item->name.str);
    for (const ENG_STRING& line : item->details)
      EXPECT_EQ(std::string(line.str).find(libraryMd5), std::string::npos) << line.str;
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "pipe"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "engine"), names.end());
}

}  // namespace
}  // namespace talvor::machine
