// The URL history: which entries are kept and listed, the host's answer with
// both selectors, and the sources of a described machine (machine.json and
// a real index.dat in its drive).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/machine/machine_builder.h"
#include "report/url_history.h"
#include "talvor/talvor.h"

namespace talvor {
namespace {

// Fills the two members that Classify is tried with here; the others keep their defaults.
UrlHistoryEntry Entry(const std::string& url, const std::string& localFile = "") {
  UrlHistoryEntry entry;
  entry.url = url;
  entry.localFile = localFile;
  return entry;
}

TEST(UrlHistoryClassify, SortsByWhatTheAddressOrFileNames) {
  struct Case {
    const char* url;
    const char* localFile;
    int list;  // -1: dropped
  };
  // The address is looked at before the local file, and .exe before the other extensions. That is
  // why get.zip?f=x.exe counts as a program and page.txt stays a text although its cached copy
  // ends in .exe.
  const Case cases[] = {
      {"http://a.example/setup.exe", "", CUrlHistory::kExe},
      {"HTTP://a.example/setup.exe", "", CUrlHistory::kExe},  // the scheme without case
      {"hcp://services/tool.exe", "", CUrlHistory::kExe},
      {"https://a.example/setup.exe", "", -1},  // only http:// and hcp:// count
      {"ftp://a.example/setup.exe", "", -1},
      {"http://a.example/get.zip?f=x.exe", "", CUrlHistory::kExe},  // .exe before .zip
      {"http://a.example/a.zip", "", CUrlHistory::kZip},
      {"http://a.example/a.rar", "", CUrlHistory::kRar},
      {"http://a.example/a.cab", "", CUrlHistory::kCab},
      {"http://a.example/a.txt", "", CUrlHistory::kTxt},
      {"http://a.example/SETUP.EXE", "", CUrlHistory::kRest},  // extensions with case
      {"http://a.example/download?id=7", "C:\\cache\\X1\\setup[1].exe", CUrlHistory::kExe},
      {"http://a.example/page.txt", "C:\\cache\\X1\\page[1].exe", CUrlHistory::kTxt},  // address first
      {"http://a.example/", "", CUrlHistory::kRest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // A new history for each case, so the counts below are those of one entry.
    CUrlHistory history;
    history.Classify(Entry(c.url, c.localFile));
    // A dropped entry must be missing even from kAll; one that is kept without a known extension
    // goes to kRest.
    if (c.list < 0) {
      EXPECT_TRUE(history.Entries(CUrlHistory::kAll).empty());
      continue;
    }
    ASSERT_EQ(history.Entries(CUrlHistory::kAll).size(), 1u);
    // kAll is checked above, so the loop starts at kExe. The entry must be in its own list and in
    // none of the others.
    for (int list = CUrlHistory::kExe; list < CUrlHistory::kListCount; ++list)
      EXPECT_EQ(history.Entries(static_cast<CUrlHistory::List>(list)).size(), list == c.list ? 1u : 0u) << list;
  }
}

// Reads a recorded cache file from the source tree as raw bytes. If it can't be opened the result
// is "".
std::string Fixture(const char* name) {
  std::ifstream in(std::string(TALVOR_SOURCE_DIR "/tests/fixtures/url_cache/") + name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Gives all entries the same time, so the order in the answers can't come from their dates.
nlohmann::json UrlEntries(const std::vector<std::string>& urls, uint64_t fileTime) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& url : urls) list.push_back({{"url", url}, {"lastVisited", fileTime}});
  return list;
}

// 2012-05-31 20:00 UTC: 2012-06-01 in the machine's default zone (UTC+8).
constexpr uint64_t kLateMay31Utc = 129829680000000000ull;

class UrlHistoryMachine : public ::testing::Test {
 protected:
  // Opens the machine anew for each call. The buffer is filled with x, so the text compared ends
  // where the export itself put the terminator; size must be at least 1 for that.
  std::string Answer(uint32_t selector, uint32_t size = 4096, int* result = nullptr) {
    machine::ScopedPlatform platform(m_builder.Open());
    std::vector<char> buffer(size, 'x');
    const int rc = EngGetUrlHistory2(selector, buffer.data(), size);
    if (result) *result = rc;
    return std::string(buffer.data());
  }
  machine::MachineBuilder m_builder;
};

TEST_F(UrlHistoryMachine, ListsProgramsCabinetsAndArchivesInThatOrder) {
  // Cache and history are merged: b.exe comes from one and f.exe from the other, and both stand
  // before the cabinet and the RAR archive. The .zip, the .txt and the https address don't appear.
  m_builder.Json("/urlCache", UrlEntries({"http://dl.example/a.rar", "http://dl.example/b.exe",
                                          "http://dl.example/c.zip", "https://dl.example/d.exe",
                                          "http://dl.example/e.cab"},
                                         kLateMay31Utc));
  m_builder.Json("/urlHistory", UrlEntries({"http://dl.example/f.exe", "http://dl.example/g.txt"}, kLateMay31Utc));
  int rc = 0;
  EXPECT_EQ(Answer(0, 4096, &rc),
            "http://dl.example/b.exe\r\nhttp://dl.example/f.exe\r\nhttp://dl.example/e.cab\r\n"
            "http://dl.example/a.rar\r\n");
  EXPECT_EQ(rc, 1);
  // Selector 1 puts the local date before each address: 20:00 UTC on 31 May plus 8 hours is 04:00
  // on 1 June.
  EXPECT_EQ(Answer(1), "2012年06月01日|http://dl.example/b.exe\r\n2012年06月01日|http://dl.example/f.exe\r\n"
                       "2012年06月01日|http://dl.example/e.cab\r\n2012年06月01日|http://dl.example/a.rar\r\n");
  // Selector 0 through the plain export.
  machine::ScopedPlatform platform(m_builder.Open());
  char buffer[256];
  EXPECT_EQ(EngGetUrlHistory(buffer, sizeof buffer), 1);
  EXPECT_EQ(std::string(buffer).find("http://dl.example/b.exe\r\n"), 0u);
}

TEST_F(UrlHistoryMachine, AShortBufferEndsAtTheFirstEntryThatDoesNotFit) {
  m_builder.Json("/urlCache", UrlEntries({"http://a.example/1.exe", "http://a.example/22.exe"}, kLateMay31Utc));
  // "http://a.example/1.exe" is 22 characters: it needs 22 + 3 below the size.
  int rc = 0;
  // 22 + 3 = 25 is not below 25, so nothing is written, yet the result is still 1. With 26 the
  // first line fits.
  EXPECT_EQ(Answer(0, 25, &rc), "");
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(Answer(0, 26), "http://a.example/1.exe\r\n");
  // The first line takes 22 + 2 = 24 bytes and the second address has 23 characters. At 24 + 23 +
  // 3 = 50 it is left out; at 51 it fits.
  EXPECT_EQ(Answer(0, 24 + 23 + 3), "http://a.example/1.exe\r\n");
  EXPECT_EQ(Answer(0, 24 + 23 + 4), "http://a.example/1.exe\r\nhttp://a.example/22.exe\r\n");
}

TEST_F(UrlHistoryMachine, TheMachineBlockFitsWithItsTerminatorOrNotAtAll) {
  m_builder.Json("/urlCache", UrlEntries({"http://a.example/1.exe", "http://a.example/2.rar"}, kLateMay31Utc));
  const std::string block = "O43 - EXE:http://a.example/1.exe\r\nO43 - RAR:http://a.example/2.rar\r\n";
  machine::ScopedPlatform platform(m_builder.Open());
  // One byte decides: with room for the terminator the whole block is written and the result is 1.
  // Without it the result is 0 and the buffer an empty string, unlike the entry-by-entry cut of
  // the exports.
  for (size_t size : {block.size() + 1, block.size()}) {
    SCOPED_TRACE(size);
    std::vector<char> buffer(size, 'x');
    CUrlHistory history;
    const int rc = history.WriteMachineBlock(buffer.data(), static_cast<uint32_t>(size));
    EXPECT_EQ(rc, size > block.size() ? 1 : 0);
    EXPECT_EQ(std::string(buffer.data()), rc ? block : "");
  }
}

TEST_F(UrlHistoryMachine, NothingQualifyingStillCountsAsRead) {
  // The source can be read but holds nothing to list, so the result is 1 with an empty text. A
  // result of 0 is kept for the case without a source.
  m_builder.Json("/urlCache", UrlEntries({"http://a.example/readme.txt"}, kLateMay31Utc));
  int rc = 0;
  EXPECT_EQ(Answer(1, 64, &rc), "");
  EXPECT_EQ(rc, 1);
}

TEST_F(UrlHistoryMachine, NoSourceGivesZeroAndAnEmptyBuffer) {
  // Starts at 1, so the 0 expected below must come from the call.
  int rc = 1;
  EXPECT_EQ(Answer(0, 64, &rc), "");
  EXPECT_EQ(rc, 0);
  machine::ScopedPlatform platform(m_builder.Open());
  // A null buffer or a size of 0 gives 0 as well, whatever the machine holds.
  EXPECT_EQ(EngGetUrlHistory2(0, nullptr, 64), 0);
  char one[1] = {'x'};
  EXPECT_EQ(EngGetUrlHistory2(0, one, 0), 0);
}

TEST_F(UrlHistoryMachine, ReadsTheCacheFileOfTheUsersProfile) {
  // The XP layout's Temporary Internet Files of the default user.
  m_builder.File("C:\\Documents and Settings\\Administrator\\Local Settings\\Temporary Internet Files\\"
                 "Content.IE5\\index.dat",
                 Fixture("wine_content_index.dat"));
  // The entries of a real cache file come out in the same order as those from machine.json:
  // program, cabinet, archive.
  EXPECT_EQ(Answer(0), "http://dl.example.com/setup.exe\r\nhttp://dl.example.com/pack.cab\r\n"
                       "http://dl.example.com/x.rar\r\n");
}

TEST_F(UrlHistoryMachine, ADamagedCacheFileStillOpensTheSource) {
  // The file exists but can't be parsed. It still counts as a source, so the result is 1 with no
  // entries, unlike a machine that has no cache file.
  m_builder.File("C:\\Documents and Settings\\Administrator\\Local Settings\\Temporary Internet Files\\"
                 "Content.IE5\\index.dat",
                 "garbage");
  int rc = 0;
  EXPECT_EQ(Answer(0, 64, &rc), "");
  EXPECT_EQ(rc, 1);
}

}  // namespace
}  // namespace talvor
