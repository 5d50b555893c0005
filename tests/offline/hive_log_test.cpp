// Replaying transaction logs into a hive image: the real classes hive and its
// two logs, damaged and reordered logs, stale logs, and the older format with
// its dirty vector, built here over the real user hive.
#include <gtest/gtest.h>

#include <cstring>

#include "offline_tree.h"
#include "platform/machine/offline/hive_log.h"

namespace {

using namespace offline_test;
using namespace talvor::machine::offline;

// The tests copy a hive into a string, give it to ReplayLogs with logs that are whole, damaged,
// cut or reordered, and check both the changed copy and the reported result. U32 and PutU32 read
// and write little-endian header fields; after such a change the checksum at 0x1FC must be stored
// again if the header is to stay valid. EntryOffset finds the place to damage in a newer log,
// while OldLog builds an older one from a hive's header and a list of sectors.
// ExpectCleanBaseBlock holds what a finished recovery must look like.
uint32_t U32(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

void PutU32(std::string* bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[offset + i] = static_cast<char>(value >> (8 * i));
}

// Read from the cache anew for each object, so a test or a loop pass can damage its own copy
// freely.
struct RealLogs {
  std::string hive = ReadAll(CachedHive("UsrClass.dat"));
  LogInput log1{"UsrClass.dat.LOG1", ReadAll(CachedHive("UsrClass.dat.LOG1"))};
  LogInput log2{"UsrClass.dat.LOG2", ReadAll(CachedHive("UsrClass.dat.LOG2"))};
};

// The offset of entry `index` (from 0) of a newer-format log.
size_t EntryOffset(const std::string& log, int index) {
  // Entries start after a 512-byte header, and each holds its own size at byte 4, so entry 2 lies
  // at 512 plus the sizes of entries 0 and 1. The walk needs those sizes intact: call it before
  // damaging one.
  size_t offset = 512;
  for (int i = 0; i < index; ++i) offset += U32(log, offset + 4);
  return offset;
}

void ExpectCleanBaseBlock(const std::string& image) {
  EXPECT_TRUE(HasValidBaseBlock(image));
  EXPECT_FALSE(IsDirtyBaseBlock(image));
  // The field at 0x28 counts the bins data without the 4096-byte base block, so field and image
  // length must agree after a replay.
  EXPECT_EQ(U32(image, 0x28) + 4096u, image.size());
}

TEST(HiveLog, TheRealClassesHiveTakesEveryEntryOfBothLogsInOrder) {
  RealLogs real;
  ASSERT_TRUE(IsDirtyBaseBlock(real.hive));
  std::string image = real.hive;
  ReplayResult result = ReplayLogs(&image, {real.log1, real.log2});
  EXPECT_EQ(result.format, ReplayResult::Format::kNew);
  // LOG1 holds entries 287 to 290, LOG2 291 to 300.
  EXPECT_EQ(result.entries, 14u);
  EXPECT_EQ(result.pages, 158u);
  EXPECT_EQ(result.used, (std::vector<std::string>{real.log1.name, real.log2.name}));
  EXPECT_TRUE(result.damaged.empty());
  EXPECT_EQ(result.highestLogSequence, 300u);
  EXPECT_EQ(U32(image, 4), 301u);
  ExpectCleanBaseBlock(image);
  EXPECT_FALSE(image == real.hive);

  // The order the logs are given in does not matter: the entries' numbers
  // decide.
  std::string reversed = real.hive;
  ReplayLogs(&reversed, {real.log2, real.log1});
  EXPECT_TRUE(reversed == image);

  // A recovered hive is clean: nothing replays over it again.
  std::string again = image;
  EXPECT_FALSE(ReplayLogs(&again, {real.log1, real.log2}).Applied());
  EXPECT_TRUE(again == image);
}

TEST(HiveLog, ADamagedLogIsAppliedUpToItsLastValidEntry) {
  struct Case {
    const char* what;
    int entry;                      // of LOG2
    size_t at;                      // byte of that entry changed
    // Counts both logs: LOG1's four entries are intact and come first, then those of LOG2 before
    // the damaged one. Damage in entry 2 leaves entries 0 and 1, so 4 + 2 = 6.
    uint32_t entriesApplied;
    const char* said;
  } cases[] = {
      {"page data changed", 2, 4096, 4 + 2, "it was applied up to its last valid entry"},
      {"first entry's hash changed", 0, 30, 4, "nothing of it was applied"},
      {"size beyond the file", 5, 4, 4 + 5, "impossible size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RealLogs real;
    size_t offset = EntryOffset(real.log2.bytes, c.entry) + c.at;
    if (c.at == 4) PutU32(&real.log2.bytes, offset, 0x7FFFF000u);
    else real.log2.bytes[offset] = static_cast<char>(real.log2.bytes[offset] ^ 0x5A);
    std::string image = real.hive;
    ReplayResult result = ReplayLogs(&image, {real.log1, real.log2});
    EXPECT_EQ(result.entries, c.entriesApplied);
    ASSERT_EQ(result.damaged.size(), 1u);
    EXPECT_NE(result.damaged[0].find("UsrClass.dat.LOG2 is damaged"), std::string::npos)
        << result.damaged[0];
    EXPECT_NE(result.damaged[0].find(c.said), std::string::npos) << result.damaged[0];
    ExpectCleanBaseBlock(image);
  }
}

TEST(HiveLog, LogsThatDoNotFollowOrAreOlderThanTheHiveAreLeftOut) {
  {
    SCOPED_TRACE("LOG1 damaged at its second entry: LOG2 no longer follows");
    RealLogs real;
    // Entry 287 of LOG1 is all that can be used. LOG2 starts at 291, so 288 to 290 are missing,
    // and its pages would land on a hive that lacks the earlier changes.
    real.log1.bytes[EntryOffset(real.log1.bytes, 1) + 100] ^= 1;
    std::string image = real.hive;
    ReplayResult result = ReplayLogs(&image, {real.log1, real.log2});
    EXPECT_EQ(result.entries, 1u);
    EXPECT_EQ(result.used, std::vector<std::string>{real.log1.name});
    ASSERT_EQ(result.damaged.size(), 2u);
    EXPECT_NE(result.damaged[1].find("UsrClass.dat.LOG2 was left out"), std::string::npos);
  }
  {
    SCOPED_TRACE("the hive already holds every entry");
    RealLogs real;
    SealBaseBlock(&real.hive, 400);
    // A primary number of 401 against the 400 given to SealBaseBlock makes the hive dirty, yet it
    // lies above the logs' last entry, 300. Being dirty is thus not enough for a replay.
    PutU32(&real.hive, 4, 401);
    // Has to come after the change at offset 4, because the checksum covers that field and would
    // no longer match.
    PutU32(&real.hive, 0x1FC, BaseBlockChecksum(reinterpret_cast<const unsigned char*>(real.hive.data())));
    ASSERT_TRUE(IsDirtyBaseBlock(real.hive));
    std::string image = real.hive;
    ReplayResult result = ReplayLogs(&image, {real.log1, real.log2});
    EXPECT_FALSE(result.Applied());
    EXPECT_TRUE(image == real.hive);
    EXPECT_EQ(result.highestLogSequence, 300u);
  }
  {
    SCOPED_TRACE("no logs, or logs that are no logs");
    RealLogs real;
    std::string image = real.hive;
    EXPECT_FALSE(ReplayLogs(&image, {}).Applied());
    EXPECT_FALSE(ReplayLogs(&image, {{"x.LOG1", std::string(9000, 'x')}, {"x.LOG2", ""}}).Applied());
    EXPECT_TRUE(image == real.hive);
  }
}

TEST(HiveLog, AHiveWithAnUnreadableHeaderTakesTheLogsOrNone) {
  RealLogs real;
  real.hive.replace(0, 4, "xxxx");
  std::string image = real.hive;
  ReplayResult result = ReplayLogs(&image, {real.log1, real.log2});
  EXPECT_EQ(result.entries, 14u);
  ExpectCleanBaseBlock(image);
  EXPECT_EQ(image.compare(0, 4, "regf"), 0);

  // Without a readable header anywhere there is nothing to replay into.
  real.log2.bytes[0x30] ^= 1;
  // Starts over from the hive with the broken signature, since the first replay repaired `image`.
  // LOG2's header is now changed too; LOG1 is passed as it was, and the outcome shows that it does
  // not suffice here.
  image = real.hive;
  result = ReplayLogs(&image, {real.log1, real.log2});
  EXPECT_FALSE(result.Applied());
  EXPECT_TRUE(image == real.hive);
  ASSERT_EQ(result.damaged.size(), 1u);
  EXPECT_NE(result.damaged[0].find("both unreadable"), std::string::npos) << result.damaged[0];
}

TEST(HiveLog, ACutLogNeverReadsPastItsEnd) {
  RealLogs real;
  // The cuts leave nothing at all, end inside the 512-byte header (100), 18 and 88 bytes into the
  // first entry (530 and 600), at 15000 bytes, and one byte before the end.
  for (size_t cut : {size_t{0}, size_t{100}, size_t{530}, size_t{600}, size_t{15000},
                     real.log1.bytes.size() - 1}) {
    SCOPED_TRACE(cut);
    std::string image = real.hive;
    ReplayResult result = ReplayLogs(&image, {{"LOG1", real.log1.bytes.substr(0, cut)}});
    EXPECT_LE(result.entries, 4u);
    if (result.Applied()) ExpectCleanBaseBlock(image);
  }
}

// An older-format log over `hive`: its base block with the sequence numbers
// `primary` and `secondary`, the dirty vector marking `sectors` (512-byte
// sectors of the bins data), and their new content `fill`.
std::string OldLog(const std::string& hive, uint32_t primary, uint32_t secondary,
                   const std::vector<size_t>& sectors, char fill) {
  std::string log = hive.substr(0, 512);
  PutU32(&log, 4, primary);
  PutU32(&log, 8, secondary);
  PutU32(&log, 0x1C, 1);
  PutU32(&log, 0x1FC, BaseBlockChecksum(reinterpret_cast<const unsigned char*>(log.data())));
  uint32_t binsSize = U32(hive, 0x28);
  // One bit for each 512-byte sector makes one byte for each 4096 bytes of bins data. Sector 100
  // is bit 4 of byte 12, since 100 = 12 * 8 + 4.
  std::string vector(binsSize / 4096, '\0');
  for (size_t sector : sectors) vector[sector / 8] |= static_cast<char>(1 << (sector % 8));
  log += "DIRT" + vector;
  // Pads to the next 512-byte border, where the sector data begins: a length of 700 becomes 1024,
  // and 1024 stays.
  log.resize((log.size() + 511) / 512 * 512, '\0');
  // The blocks carry no sector numbers and are matched to the set bits by their order. A sector
  // listed twice would add a block without a bit of its own.
  for (size_t i = 0; i < sectors.size(); ++i) log += std::string(512, fill);
  return log;
}

TEST(HiveLog, OlderFormatLogsReplayTheirDirtySectors) {
  std::string hive = ReadAll(CachedHive("NTUSER.DAT"));  // clean, at 749
  PutU32(&hive, 4, 750);                                  // a flush of 750 under way
  PutU32(&hive, 0x1FC, BaseBlockChecksum(reinterpret_cast<const unsigned char*>(hive.data())));
  ASSERT_TRUE(IsDirtyBaseBlock(hive));
  // Sectors 7 and 8 sit on either side of a byte border of the vector, and 100 follows a long gap,
  // so a mistake in turning bits into sectors would show.
  const std::vector<size_t> sectors{0, 7, 8, 100};

  std::string image = hive;
  ReplayResult result = ReplayLogs(&image, {{"NTUSER.DAT.LOG", OldLog(hive, 750, 750, sectors, 'A')}});
  EXPECT_EQ(result.format, ReplayResult::Format::kOld);
  EXPECT_EQ(result.pages, 4u);
  ExpectCleanBaseBlock(image);
  // The hive takes the log's own number here, whereas the newer format ends one above its last
  // entry.
  EXPECT_EQ(U32(image, 4), 750u);
  for (size_t sector = 0; sector < 120; ++sector) {
    bool dirty = std::find(sectors.begin(), sectors.end(), sector) != sectors.end();
    std::string now = image.substr(4096 + sector * 512, 512);
    EXPECT_EQ(now == std::string(512, 'A'), dirty) << sector;
    if (!dirty) EXPECT_TRUE(now == hive.substr(4096 + sector * 512, 512)) << sector;
  }

  // Of two complete logs the newer one is applied; an unfinished, a cut or
  // an older one never.
  struct Case {
    const char* what;
    // The unfinished log has two different sequence numbers, 751 and 750; the cut one loses half
    // of its last 512-byte sector.
    std::vector<LogInput> logs;
    uint32_t pages;
    char fill;  // of sector 0 afterwards
    const char* damage;
  } cases[] = {
      {"newer of two", {{"LOG1", OldLog(hive, 749, 749, {0}, 'B')}, {"LOG2", OldLog(hive, 750, 750, {0, 1}, 'C')}}, 2, 'C', nullptr},
      {"unfinished", {{"LOG1", OldLog(hive, 751, 750, {0}, 'D')}}, 0, hive[4096], "not written to the end"},
      {"cut", {{"LOG1", [&] { std::string log = OldLog(hive, 750, 750, {0, 1}, 'E'); return log.substr(0, log.size() - 256); }()}}, 0, hive[4096], "cut off"},
      {"older than the hive", {{"LOG", OldLog(hive, 700, 700, {0}, 'F')}}, 0, hive[4096], nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string replayed = hive;
    ReplayResult r = ReplayLogs(&replayed, c.logs);
    EXPECT_EQ(r.pages, c.pages);
    EXPECT_EQ(replayed[4096], c.fill);
    if (!r.Applied()) EXPECT_TRUE(replayed == hive);
    if (c.damage) {
      ASSERT_EQ(r.damaged.size(), 1u);
      EXPECT_NE(r.damaged[0].find(c.damage), std::string::npos) << r.damaged[0];
    }
  }
}

}  // namespace
