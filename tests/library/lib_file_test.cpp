/*
 * Seals small library tables, places them in the engine folder of a test machine and loads them
 * through CLibFile, checking when an image is kept, dropped or read again. Table makes the sealed
 * bytes, Put stores them and sets the file's time, and Path gives Load the name. The stamp is the
 * low 32 bits of that time, so content and time can be changed apart from each other.
 */
#include "library/lib_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "platform/machine/machine_builder.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using machine::ScopedPlatform;

const uint8_t kHeader[16] = {0xE3, 0x24};

// The NUL added to the text ends the table: the record parser stops at the first NUL of the body.
std::string Table(const std::string& text, Coding coding) {
  return SealContainer(kHeader, text + std::string(1, '\0'), coding, LibraryDesKey());
}

// Sets a file's last-write time so that its FILETIME is exactly `filetime`.
void SetFileTime(const std::string& hostPath, uint64_t filetime) {
  // FILETIME counts 100 ns units from 1601 and Unix time starts in 1970; the constant is the
  // distance between them in those units. A smaller filetime would wrap around.
  const uint64_t unix100ns = filetime - 116444736000000000ull;
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = time_t(unix100ns / 10000000ull);
  // The remainder is below 10000000, so tv_nsec stays at or below 999999900.
  times[0].tv_nsec = times[1].tv_nsec = long(unix100ns % 10000000ull) * 100;
  ASSERT_EQ(0, utimensat(AT_FDCWD, hostPath.c_str(), times, 0)) << hostPath;
}

class LibFileTest : public ::testing::Test {
 protected:
  void Put(const std::string& bytes, uint64_t filetime) {
    m_builder.EngineFile("LibRun.dat", bytes);
    m_builder.Build();
    // Writing the file changes its time, so the time is set after Build.
    SetFileTime(m_builder.HomeDir() + "/LibRun.dat", filetime);
  }
  std::string Path() { return CLibFile::PathInEngineFolder("LibRun.dat"); }

  MachineBuilder m_builder;
  // Members are initialised in order of declaration, so m_builder has to stand before the platform
  // opened from it.
  ScopedPlatform m_platform{m_builder.Open()};
};

constexpr uint64_t kTime1 = 0x01CA000011112222ull;
constexpr uint64_t kTime2 = 0x01CA000033334444ull;

TEST_F(LibFileTest, LoadsAndParsesAGoodTable) {
  Put(Table("{ctfmon.exe},{输入法},{0}\r\n;comment\r\n{a},{},{1}\r\n", Coding::kDes), kTime1);
  CLibFile lib;
  ASSERT_TRUE(lib.Load(Path(), Coding::kDes));
  EXPECT_EQ(lib.Stamp(), uint32_t(kTime1));
  auto records = lib.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], (std::vector<std::string>{"ctfmon.exe", "输入法", "0"}));
  EXPECT_EQ(records[1], (std::vector<std::string>{"a", "", "1"}));
}

TEST_F(LibFileTest, UnchangedStampKeepsTheImageWithoutReadingAgain) {
  Put(Table("{a},{b},{0}\r\n", Coding::kInverted), kTime1);
  CLibFile lib;
  ASSERT_TRUE(lib.Load(Path(), Coding::kInverted));
  // Same stamp, other content: the kept image stays in use.
  Put(Table("{other},{x},{5}\r\n", Coding::kInverted), kTime1);
  ASSERT_TRUE(lib.Load(Path(), Coding::kInverted));
  EXPECT_EQ(lib.Records()[0][0], "a");
  // A new stamp reads the new content.
  SetFileTime(m_builder.HomeDir() + "/LibRun.dat", kTime2);
  ASSERT_TRUE(lib.Load(Path(), Coding::kInverted));
  EXPECT_EQ(lib.Records()[0][0], "other");
}

TEST_F(LibFileTest, DamagedFileDropsTheOldRecordsUntilItChanges) {
  Put(Table("{a},{b},{0}\r\n", Coding::kDes), kTime1);
  CLibFile lib;
  ASSERT_TRUE(lib.Load(Path(), Coding::kDes));

  std::string damaged = Table("{a},{b},{0}\r\n", Coding::kDes);
  damaged[40] ^= 0x01;  // the digest no longer matches
  // Without the new stamp Load would keep the good image and not look at the damaged bytes.
  Put(damaged, kTime2);
  EXPECT_FALSE(lib.Load(Path(), Coding::kDes));
  EXPECT_FALSE(lib.HasImage());
  EXPECT_TRUE(lib.Records().empty());
  // Repaired in place without a new stamp: still nothing, the stamp was kept.
  Put(Table("{a},{b},{0}\r\n", Coding::kDes), kTime2);
  EXPECT_FALSE(lib.Load(Path(), Coding::kDes));
  // A new stamp loads it again.
  SetFileTime(m_builder.HomeDir() + "/LibRun.dat", kTime1);
  // kTime1 is earlier than kTime2, so a stamp that differs is enough; it need not be later.
  EXPECT_TRUE(lib.Load(Path(), Coding::kDes));
}

TEST_F(LibFileTest, RejectsWrongMagicShortEmptyAndMissingFiles) {
  const uint8_t badMagic[16] = {0xE3, 0x25};
  const std::pair<const char*, std::string> cases[] = {
      {"wrong magic", SealContainer(badMagic, std::string("{a}\0", 4), Coding::kDes, LibraryDesKey())},
      {"shorter than the header", std::string(20, 'x')},
      {"empty", std::string()},
  };
  uint64_t time = kTime1;
  for (const auto& [name, bytes] : cases) {
    Put(bytes, time += 1000);
    CLibFile lib;
    EXPECT_FALSE(lib.Load(Path(), Coding::kDes)) << name;
    EXPECT_FALSE(lib.HasImage()) << name;
  }
  CLibFile lib;
  EXPECT_FALSE(lib.Load(CLibFile::PathInEngineFolder("Missing.dat"), Coding::kDes));
}

// Equal stamps alone must not count as a loaded image. The time used, 30000000 << 32, is
// 128849018880000000, which is past 1970 and so does not wrap in SetFileTime.
TEST_F(LibFileTest, AFileWhoseStampIsZeroStillLoadsTheFirstTime) {
  // A FILETIME whose low 32 bits are 0 equals a fresh table's stamp.
  Put(Table("{a},{b},{0}\r\n", Coding::kDes), 30000000ull << 32);
  CLibFile lib;
  EXPECT_TRUE(lib.Load(Path(), Coding::kDes));
  EXPECT_EQ(lib.Stamp(), 0u);
}

}  // namespace
}  // namespace talvor
