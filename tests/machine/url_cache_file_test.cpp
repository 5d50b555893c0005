// index.dat parsing: a cache file Wine's WinINet wrote, and damaged input.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/machine/url_cache_file.h"

namespace talvor::machine {
namespace {

std::string Fixture(const char* name) {
  std::ifstream in(std::string(TALVOR_SOURCE_DIR "/tests/fixtures/url_cache/") + name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(IndexDat, ReadsTheEntriesWineCommitted) {
  const std::string bytes = Fixture("wine_content_index.dat");
  ASSERT_FALSE(bytes.empty());
  std::vector<IndexDatRecord> records;
  std::string error;
  ASSERT_TRUE(ParseIndexDat(bytes, &records, &error)) << error;
  struct Expected {
    const char* location;
    const char* localFile;
  };
  // In the order the file holds them; the folders are the cache's own.
  const Expected expected[] = {
      {"http://dl.example.com/setup.exe", "INIKDKGG\\setup[0].exe"},
      {"http://dl.example.com/pack.cab", "Q39AJN7M\\pack[0].cab"},
      {"http://dl.example.com/x.rar", "UBNNN737\\x[0].rar"},
      {"http://dl.example.com/a.zip", "MVVXG4B1\\a[0].zip"},
      {"https://secure.example.com/tool.exe", "INIKDKGG\\tool[0].exe"},
      {"http://dl.example.com/page", "MVVXG4B1\\page[0].htm"},
  };
  ASSERT_EQ(records.size(), std::size(expected));
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(expected[i].location);
    EXPECT_EQ(records[i].location, expected[i].location);
    EXPECT_EQ(records[i].localFile, expected[i].localFile);
    EXPECT_EQ(records[i].kind, IndexDatKind::kCachedFile);
    // Wine set the access time at the commit (December 2026); the
    // modification time was given as none.
    EXPECT_GT(records[i].primaryTime, 134000000000000000ull);
    EXPECT_EQ(records[i].secondaryTime, 0u);
  }
}

TEST(IndexDat, RefusesWhatIsNoCacheFile) {
  const std::string good = Fixture("wine_content_index.dat");
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string cutHeader = good.substr(0, 100);
  std::string badSignature = good;
  badSignature.replace(0, 6, "XXXXXX");
  auto withWord = [&](size_t at, uint32_t value) {
    std::string bytes = good;
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    return bytes;
  };
  const Case cases[] = {{"empty", ""},
                        {"text", "not an index file at all"},
                        {"header cut", cutHeader},
                        {"foreign signature", badSignature},
                        {"larger than the file", withWord(0x1C, 0x10000)},
                        {"hash table outside", withWord(0x20, 0x9000)},
                        {"more blocks than the file holds", withWord(0x24, 0x81)},
                        {"millions of cache folders", withWord(0x48, 0x31303032)},
                        {"cut after the header", good.substr(0, 0x5000)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<IndexDatRecord> records;
    std::string error;
    EXPECT_FALSE(ParseIndexDat(c.bytes, &records, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(records.empty());
  }
}

TEST(IndexDat, DamagedRecordsNeverCrashTheReader) {
  // Every 4-byte step of the file's second half overwritten with 0xFF in
  // turn: the reader answers each one, records or an error.
  const std::string good = Fixture("wine_content_index.dat");
  for (size_t at = 0x4000; at + 4 <= good.size(); at += 0x400) {
    std::string bytes = good;
    bytes.replace(at, 4, "\xff\xff\xff\xff");
    std::vector<IndexDatRecord> records;
    std::string error;
    if (!ParseIndexDat(bytes, &records, &error)) EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace talvor::machine

namespace talvor::machine {
namespace {

TEST(IndexDat, AFileThatKeepsTheReaderSpinningIsGivenUp) {
  // Damaged records on which libmsiecf spins for minutes: the read stops at
  // its time limit with an error instead of holding up the scan.
  const std::string bytes = Fixture("spinning_records_index.dat");
  ASSERT_EQ(bytes.size(), 32768u);
  std::vector<IndexDatRecord> records;
  std::string error;
  EXPECT_FALSE(ParseIndexDat(bytes, &records, &error, 2));
  EXPECT_NE(error.find("took longer"), std::string::npos) << error;
  EXPECT_TRUE(records.empty());
}

TEST(IndexDat, TheChildsAnswerMatchesAReadInProcess) {
  const std::string bytes = Fixture("wine_content_index.dat");
  std::vector<IndexDatRecord> here, bounded;
  std::string error;
  ASSERT_TRUE(ParseIndexDatHere(bytes, &here, &error)) << error;
  ASSERT_TRUE(ParseIndexDat(bytes, &bounded, &error)) << error;
  ASSERT_EQ(here.size(), bounded.size());
  for (size_t i = 0; i < here.size(); ++i) {
    EXPECT_EQ(here[i].location, bounded[i].location);
    EXPECT_EQ(here[i].localFile, bounded[i].localFile);
    EXPECT_EQ(here[i].primaryTime, bounded[i].primaryTime);
    EXPECT_EQ(here[i].secondaryTime, bounded[i].secondaryTime);
    EXPECT_EQ(here[i].kind, bounded[i].kind);
  }
}

}  // namespace
}  // namespace talvor::machine
