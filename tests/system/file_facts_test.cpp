// File facts, OS tests and trust queries on built machines.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "library/md5.h"
#include "platform/machine/machine_builder.h"
#include "platform/platform.h"
#include "system/file_facts.h"
#include "system/trust.h"
#include "test_platform.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using machine::ScopedPlatform;
using namespace platform;

// Reads from the disk of the computer that runs the test, not from a built machine. A file that
// cannot be opened gives an empty string and no error, so callers have to check for that.
std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(FileFacts, SizeStampAndFound) {
  MachineBuilder b;
  b.File("C:\\a\\five.bin", "12345").Folder("C:\\a\\sub");
  // The functions under test take no platform argument; they ask the one put in place here, so
  // this line has to come before the first call.
  ScopedPlatform p(b.Open());
  EXPECT_EQ(FileSize("C:\\a\\five.bin"), 5u);
  // A missing file has size 0, just as an empty one would, so the size alone does not tell whether
  // a file exists.
  EXPECT_EQ(FileSize("C:\\a\\none.bin"), 0u);

  uint32_t stamp = 0;
  ASSERT_EQ(FileStamp("C:\\a\\five.bin", &stamp), 1);
  FileInfo info;
  ASSERT_EQ(Get().Files().GetInfo("C:\\a\\five.bin", &info), kErrorSuccess);
  // The stamp is the write time cut to 32 bits: two times that differ only above those bits would
  // give the same stamp.
  EXPECT_EQ(stamp, static_cast<uint32_t>(info.lastWriteTime));
  EXPECT_EQ(FileStamp("C:\\a\\none.bin", &stamp), 0);

  EXPECT_TRUE(FileFound("C:\\a\\five.bin"));
  EXPECT_FALSE(FileFound("C:\\a\\sub"));
  EXPECT_FALSE(FileFound("C:\\a\\none.bin"));
  EXPECT_FALSE(FileFound(""));
}

TEST(FileFacts, Md5HexHonoursTheSizeLimit) {
  MachineBuilder b;
  b.File("C:\\abc.txt", "abc").File("C:\\empty.txt", "").File("C:\\limit.bin", std::string(100, 'z'));
  ScopedPlatform p(b.Open());
  // Starts with text in it, so that a call which leaves the output untouched shows up in the
  // comparisons below.
  std::string hex = "junk";
  // The third argument is a buffer size that counts the closing NUL: 33 leaves room for the 32
  // digits of a full digest.
  ASSERT_EQ(FileMd5Hex("C:\\abc.txt", &hex, 33, kMd5LimitDefault), 1);
  EXPECT_EQ(hex, "900150983cd24fb0d6963f7d28e17f72");

  // An empty file has no digest; the output is cleared.
  EXPECT_EQ(FileMd5Hex("C:\\empty.txt", &hex, 33, kMd5LimitDefault), 0);
  EXPECT_EQ(hex, "");
  EXPECT_EQ(FileMd5Hex("C:\\none.txt", &hex, 33, kMd5LimitDefault), 0);

  // Exactly the limit is not hashed; one byte more of room is.
  EXPECT_EQ(FileMd5Hex("C:\\limit.bin", &hex, 33, 100), 0);
  ASSERT_EQ(FileMd5Hex("C:\\limit.bin", &hex, 33, 101), 1);
  // The expected digest comes from Md5 on the same 100 bytes in memory, so this compares the file
  // route with the direct one. Fixed digests guard the algorithm itself.
  uint8_t digest[16];
  const std::string bytes(100, 'z');
  Md5(bytes.data(), bytes.size(), digest);
  EXPECT_EQ(hex, DigestToHex(digest));

  // With size 9 there is room for 8 digits and the NUL. The shortened digest still counts as
  // success.
  ASSERT_EQ(FileMd5Hex("C:\\abc.txt", &hex, 9, kMd5LimitDefault), 1);
  EXPECT_EQ(hex, "90015098");
}

TEST(FileFacts, VersionWithoutTranslationTableUsesUsEnglish1252) {
  const std::string dll =
      ReadHostFile(TALVOR_SOURCE_DIR "/tests/machine_formats/fixtures/no_translation.dll");
  // Stops here when the fixture cannot be read; otherwise the machine would get an empty DLL and
  // the failures below would point at the version code.
  ASSERT_FALSE(dll.empty());
  MachineBuilder b;
  b.File("C:\\x\\fixture.dll", dll).File("C:\\x\\plain.txt", "no resource");
  ScopedPlatform p(b.Open());

  std::string version = "junk";
  ASSERT_EQ(FileVersion("C:\\x\\fixture.dll", &version), 1);
  EXPECT_EQ(version, "2.7.1.828");
  ASSERT_EQ(FileVersion("C:\\x\\fixture.dll", &version, 4), 1);
  EXPECT_EQ(version, "2.7");

  std::string description, company;
  ASSERT_EQ(FileVersionStrings("C:\\x\\fixture.dll", &description, 260, &company, 260), 1);
  EXPECT_EQ(description, "Fixture without translation table");
  EXPECT_EQ(company, "Talvor Test Fixtures");
  // A null output with size 0 is accepted for a string the caller does not want. Size 7 cuts
  // "Talvor Test Fixtures" to its first six characters.
  ASSERT_EQ(FileVersionStrings("C:\\x\\fixture.dll", nullptr, 0, &company, 7), 1);
  EXPECT_EQ(company, "Talvor");

  // A file without a version resource returns 0 and clears the outputs, which still hold the
  // fixture's values at this point.
  EXPECT_EQ(FileVersion("C:\\x\\plain.txt", &version), 0);
  EXPECT_EQ(version, "");
  EXPECT_EQ(FileVersionStrings("C:\\x\\plain.txt", &description, 260, &company, 260), 0);
  EXPECT_EQ(description, "");
  EXPECT_EQ(company, "");
}

TEST(OsTests, VersionTable) {
  const struct {
    // Rows are filled by position, so two flags in the wrong order would still compile. The rows
    // show the borders: w2k is 5.0 alone, xp covers 5.1 and 5.2, and sevenSp is true for build
    // 7601 but not for 7600 or 7100.
    uint32_t platformId, major, minor, build;
    bool nt, nine, w2k, nt5, xp, six, sevenSp;
  } cases[] = {
      {kPlatformWindows9x, 4, 10, 2222, false, true, false, false, false, false, false},
      {kPlatformNt, 5, 0, 2195, true, false, true, true, false, false, false},
      {kPlatformNt, 5, 1, 2600, true, false, false, true, true, false, false},
      {kPlatformNt, 5, 2, 3790, true, false, false, true, true, false, false},
      {kPlatformNt, 6, 0, 6002, true, false, false, true, false, true, false},
      {kPlatformNt, 6, 1, 7600, true, false, false, true, false, true, false},
      {kPlatformNt, 6, 1, 7100, true, false, false, true, false, true, false},
      {kPlatformNt, 6, 1, 7601, true, false, false, true, false, true, true},
  };
  for (const auto& c : cases) {
    // Each row gets a machine of its own, and p takes it away again at the end of the pass.
    MachineBuilder b;
    b.Os(c.platformId, c.major, c.minor, c.build, "");
    ScopedPlatform p(b.Open());
    SCOPED_TRACE(::testing::Message() << c.major << "." << c.minor << "." << c.build);
    EXPECT_EQ(OsPlatformId(), c.platformId);
    EXPECT_EQ(OsIsNt(), c.nt);
    EXPECT_EQ(OsIs9x(), c.nine);
    EXPECT_EQ(OsIsWin2000(), c.w2k);
    EXPECT_EQ(OsIsNt5OrLater(), c.nt5);
    EXPECT_EQ(OsIsXpOr2003(), c.xp);
    EXPECT_EQ(OsIsMajor6(), c.six);
    EXPECT_EQ(OsIsWin7AfterRelease(), c.sevenSp);
  }
}

// Stand-in entry points of a trust library.
uint32_t TrustsWindowsFiles(const char* path) { return std::string(path).find("WINDOWS") != std::string::npos; }
// Returns 7 rather than 1 so that the test can see the library's number come back unchanged, not
// reduced to yes or no.
uint32_t SignsKovoFiles(const char* path) { return std::string(path).find("Kovo") != std::string::npos ? 7 : 0; }
// Registered as CheckFileTrustW. Were it asked in place of CheckFileTrustA, "C:\\bad.exe" would
// get 1 and the test would fail.
uint32_t Unused(const char*) { return 1; }

TEST(TrustQuery, AbsentLibraryAnswersZero) {
  MachineBuilder b;
  ScopedPlatform p(b.Open());
  CTrustQuery trust;
  EXPECT_EQ(trust.CheckFileTrustA("C:\\WINDOWS\\explorer.exe"), 0u);
  EXPECT_EQ(trust.ValidateKovoResourceSignA("C:\\Kovo\\a.exe"), 0u);
  EXPECT_FALSE(trust.Loaded());
}

TEST(TrustQuery, AsksTheLibraryBesideTheEngine) {
  MachineBuilder b;
  // The ScopedPlatform owns this object through the unique_ptr. The raw pointer serves to set up
  // libraries and read the counters, and is valid only while p lives.
  auto* test = new testing::TestPlatform(b.Open());
  ScopedPlatform p{std::unique_ptr<IPlatform>(test)};
  // Has to follow the ScopedPlatform, because Get() must already answer for this machine when the
  // engine folder is asked for.
  test->libraries[Get().System().GetEngineFolder() + "Kovoverify.dll"] = {
      {"CheckFileTrustW", reinterpret_cast<void*>(&Unused)},
      {"CheckFileTrustA", reinterpret_cast<void*>(&TrustsWindowsFiles)},
      {"ValidateKovoResourceSignA", reinterpret_cast<void*>(&SignsKovoFiles)},
  };
  {
    CTrustQuery trust;
    EXPECT_EQ(trust.CheckFileTrustA("C:\\WINDOWS\\explorer.exe"), 1u);
    EXPECT_EQ(trust.CheckFileTrustA("C:\\bad.exe"), 0u);
    EXPECT_EQ(trust.ValidateKovoResourceSignA("C:\\Kovo\\a.exe"), 7u);
    EXPECT_TRUE(trust.Loaded());
    EXPECT_EQ(test->librariesLoaded, 1);  // loaded on the first query only
  }
  EXPECT_EQ(test->librariesFreed, 1);  // freed with the query object
}

TEST(TrustQuery, LibraryWithoutAllThreeEntryPointsIsNotUsed) {
  MachineBuilder b;
  auto* test = new testing::TestPlatform(b.Open());
  ScopedPlatform p{std::unique_ptr<IPlatform>(test)};
  test->libraries[Get().System().GetEngineFolder() + "Kovoverify.dll"] = {
      {"CheckFileTrustA", reinterpret_cast<void*>(&TrustsWindowsFiles)},
      {"ValidateKovoResourceSignA", reinterpret_cast<void*>(&SignsKovoFiles)},
  };
  CTrustQuery trust;
  EXPECT_EQ(trust.CheckFileTrustA("C:\\WINDOWS\\explorer.exe"), 0u);
  EXPECT_FALSE(trust.Loaded());
  // Compared while trust still lives: a library that was loaded and then refused must already be
  // freed, not kept until the destructor.
  EXPECT_EQ(test->librariesFreed, test->librariesLoaded);
}

}  // namespace
}  // namespace talvor
