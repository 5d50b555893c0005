// Evidence about Run items of a described machine (EngGetItemFacts).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <cstring>

#include "engine/item_facts.h"
#include "library/md5.h"
#include "system/file_facts.h"
#include "run_test_support.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using machine::ScopedPlatform;
using namespace platform;
using namespace testing;

// A FILETIME counts steps of 100 nanoseconds, so one second is 10,000,000 of them.
constexpr uint64_t kTicks = 10000000ull;
constexpr uint64_t kEpoch = 11644473600ull;  // 1601 -> 1970 in seconds

// The seconds are shifted to the 1601 base before they are scaled, so FileTimeOf(0) is 11644473600
// * 10000000 = 116444736000000000. A time before 1970 also works, because the unsigned addition
// wraps back into range.
uint64_t FileTimeOf(int64_t unixSeconds) { return (static_cast<uint64_t>(unixSeconds) + kEpoch) * kTicks; }

// Asks twice, as a host would: a null buffer of size 0 yields the length with its terminator, then
// a buffer of that length receives the text. Both calls must return the same number. The buffer
// holds at least one byte, so the second call gets a real pointer.
std::string Facts(const HIJACK_INFO* item) {
  const int needed = EngGetItemFacts(item, nullptr, 0);
  std::vector<char> buffer(needed > 0 ? needed : 1, 'Z');
  EXPECT_EQ(EngGetItemFacts(item, buffer.data(), static_cast<uint32_t>(buffer.size())), needed);
  return std::string(buffer.data());
}

// A zero time means that no time is known and gives empty text, not the year 1601. The leap day
// row adds 9,999,999 ticks to its second, one short of the next, and must still end in :00Z, so
// fractions are cut and not rounded.
TEST(IsoUtcTime, FileTimesAsUtcText) {
  const struct {
    uint64_t fileTime;
    const char* text;
  } cases[] = {
      {0, ""},
      {kTicks, "1601-01-01T00:00:01Z"},
      {FileTimeOf(0), "1970-01-01T00:00:00Z"},
      {FileTimeOf(951782400) + kTicks - 1, "2000-02-29T00:00:00Z"},  // leap day, ticks cut
      {FileTimeOf(1273156215), "2010-05-06T14:30:15Z"},
      {FileTimeOf(4107542399), "2100-02-28T23:59:59Z"},  // 2100 is no leap year
  };
  for (const auto& c : cases) EXPECT_EQ(IsoUtcTime(c.fileTime), c.text) << c.text;
}

// Bytes read in many pieces, with a tail that ends inside a piece.
std::string LargeBytes() {
  std::string bytes(300000 + 17, '\0');
  // 251 is prime and 131 is no multiple of it, so the pattern repeats only after 251 bytes. Pieces
  // of a power-of-two size therefore start at different points of it, and a piece skipped,
  // repeated or swapped changes the digest.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  return bytes;
}

class ItemFactsTest : public ::testing::Test {
 protected:
  // The order matters: Build puts the files on the host, only then can the modification time be
  // set, and the machine is opened and scanned last. A failed assertion leaves SetUp early, with
  // no platform and an empty scan.
  void SetUp() override {
    builder.File(kUserAppData + "\\svchost.exe", "abc")
        .File("C:\\WINDOWS\\system32\\ctfmon.exe", VersionedPe())
        .String(kHkeyCurrentUser, kRunKey, "fake", "%APPDATA%\\svchost.exe -k", kRegExpandSz)
        .String(kHkeyLocalMachine, kRunKey, "ctfmon", "%SystemRoot%\\system32\\ctfmon.exe /n")
        .String(kHkeyLocalMachine, kRunKey, "gone", "C:\\gone\\x.exe -s")
        .File(kUserStartup + "\\tool.exe", "")
        .File("C:\\big\\large.exe", LargeBytes())
        .String(kHkeyLocalMachine, kRunKey, "large", "C:\\big\\large.exe")
        .File("C:\\locked\\x.exe", "abc")
        .DenyFileAccess("C:\\locked\\x.exe")
        .String(kHkeyLocalMachine, kRunKey, "locked", "C:\\locked\\x.exe");
    builder.Build();
    // A known modification time on the host file behind C:\...\svchost.exe.
    const std::string host = builder.Dir() + "/drive_c/Documents and Settings/Administrator/Application Data/svchost.exe";
    // The first entry is the access time and the second the modification time. Both are whole
    // seconds, and 1273156215 is the 2010-05-06T14:30:15Z that the first facts test expects.
    const struct timespec times[2] = {{1273156215, 0}, {1273156215, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
    hostFile = host;
    platform = std::make_unique<ScopedPlatform>(builder.Open());
    scan = Scan(module);
  }
  // Members are destroyed from the bottom up, so the scan and its module go before the platform,
  // and the platform before the builder that describes it.
  SettingsGuard settings;
  MachineBuilder builder;
  std::string hostFile;
  std::unique_ptr<ScopedPlatform> platform;
  CRunModule module;
  ScanResult scan;
};

TEST_F(ItemFactsTest, AFileNamedThroughTheEnvironmentHasItsDigestsSizeAndTimes) {
  const HIJACK_INFO* fake = scan.Find("fake");
  ASSERT_NE(fake, nullptr);
  EXPECT_EQ(Text(fake->filePath), kUserAppData + "\\svchost.exe");
  std::string expected =
      "fileExists=1\n"
      "size=3\n"
      "md5=900150983cd24fb0d6963f7d28e17f72\n"
      "sha256=ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
      "fileModified=2010-05-06T14:30:15Z\n";
  // The creation time is the host file's birth time where its file system
  // records one, and absent where it does not.
  struct statx sx {};
  // statx can succeed without a birth time, so the returned mask is checked as well as the result.
  if (statx(AT_FDCWD, hostFile.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
    expected += "fileCreated=" + IsoUtcTime(FileTimeOf(sx.stx_btime.tv_sec)) + "\n";
  // A described machine keeps no key times, no hives and no profiles.
  EXPECT_EQ(Facts(fake), expected);
}

TEST_F(ItemFactsTest, TheVersionIsTheOneTheEngineReads) {
  const std::string facts = Facts(scan.Find("ctfmon"));
  // The newline on each side makes this match a whole line, not the tail of a longer name or
  // value.
  EXPECT_NE(facts.find("\nversion=5.1.2600.5512\n"), std::string::npos) << facts;
  EXPECT_NE(facts.find("\nsize=" + std::to_string(VersionedPe().size()) + "\n"), std::string::npos);
}

TEST_F(ItemFactsTest, AMissingFileSaysSoAndNothingElse) {
  const HIJACK_INFO* gone = scan.Find("gone");
  ASSERT_NE(gone, nullptr);
  EXPECT_STREQ(Text(gone->filePath), "C:\\gone\\x.exe");
  EXPECT_EQ(Facts(gone), "fileExists=0\n");
}

TEST_F(ItemFactsTest, AnEmptyFileHasTheDigestsOfNoBytes) {
  const std::string facts = Facts(scan.Find("tool.exe"));
  // These are the published digests of zero bytes. An empty file counts as read, so it must not be
  // treated like one that failed to open.
  EXPECT_NE(facts.find("size=0\nmd5=d41d8cd98f00b204e9800998ecf8427e\n"
                       "sha256=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"),
            std::string::npos)
      << facts;
}

TEST_F(ItemFactsTest, ALargeFileIsHashedWhole) {
  uint8_t digest[16];
  const std::string bytes = LargeBytes();
  // The expected digest comes from the project's own Md5 over one whole buffer, so this test
  // covers the reading in pieces. The fixed digests of "abc" cover the algorithm.
  Md5(bytes.data(), bytes.size(), digest);
  const std::string facts = Facts(scan.Find("large"));
  EXPECT_NE(facts.find("\nmd5=" + DigestToHex(digest) + "\n"), std::string::npos) << facts;
}

// A file that exists but cannot be read has no digests, rather than wrong ones.
TEST_F(ItemFactsTest, AnUnreadableFileHasNoDigests) {
  const std::string facts = Facts(scan.Find("locked"));
  // Position 0 anchors the match at the start of the text. The size is still reported although the
  // contents are denied.
  EXPECT_EQ(facts.find("fileExists=1\nsize=3\n"), 0u) << facts;
  EXPECT_EQ(facts.find("md5="), std::string::npos) << facts;
  EXPECT_EQ(facts.find("sha256="), std::string::npos) << facts;
}

TEST_F(ItemFactsTest, TheTextIsWrittenOnlyWhenItFits) {
  const HIJACK_INFO* fake = scan.Find("fake");
  const int needed = EngGetItemFacts(fake, nullptr, 0);
  ASSERT_GT(needed, 1);
  std::vector<char> buffer(needed + 4, 'Z');
  // One byte short: the return value is still the full length, and not even a shortened text or a
  // terminator may be written.
  EXPECT_EQ(EngGetItemFacts(fake, buffer.data(), static_cast<uint32_t>(needed - 1)), needed);
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string(buffer.size(), 'Z'));
  EXPECT_EQ(EngGetItemFacts(fake, buffer.data(), static_cast<uint32_t>(needed)), needed);
  EXPECT_EQ(std::strlen(buffer.data()) + 1, static_cast<size_t>(needed));
  // An exact fit ends with the terminator at needed - 1, so the first of the four spare bytes must
  // keep its fill.
  EXPECT_EQ(buffer[needed], 'Z');
  EXPECT_EQ(EngGetItemFacts(nullptr, buffer.data(), 100), 0);
}

TEST_F(ItemFactsTest, AnItemWithoutAFileHasNoFileFacts) {
  // The record is made by hand and gets no file path, so not even a fileExists line may appear. It
  // belongs to no scan result and has to be destroyed here.
  HIJACK_INFO* bare = CreateRecord();
  InitRecord(11, bare, "O5");
  EXPECT_EQ(Facts(bare), "");
  DestroyRecord(bare);
}

}  // namespace
}  // namespace talvor
