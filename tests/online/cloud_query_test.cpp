/*
 * Drives the cloud query object against a fake library that records each call and plays back
 * prepared answers. Files are queued with Add, go out in posts of a hundred or at a Flush, and the
 * results that come back are matched by digest to the items of the list, changing their level and
 * description. The fixture tests cover call order, batching, the matching cursor and failures to
 * load. The later tests check the helper functions directly: the library path, the mapping of
 * verdicts to levels, the text fields and the digest line.
 */
#include "online/cloud_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/hijack_record.h"
#include "platform/codepage.h"
#include "platform/machine/machine_builder.h"
#include "tests/online/fake_cloud_library.h"

namespace talvor {
namespace {

using testing::FakeCloud;
using testing::Result;
using testing::ScopedFakeCloud;

constexpr int kMd5Line = 8;

// Writes n as 32 hex digits with leading zeros, so 10 gives thirty zeros and "0a". The buffer has
// one more byte for the terminator.
std::string Md5Of(int n) {
  char text[33];
  std::snprintf(text, sizeof text, "%032x", n);
  return text;
}

// The lookup object of a module that keeps the digest in detail line 8.
class CLineEightQuery : public CCloudQuery {
 public:
  int MatchResult(HIJACK_INFO* item, const SMART_QUERY_RESULT& result) override {
    // Counted so that a test can show that no item was offered a result.
    ++matchCalls;
    return ApplyCloudResult(item, DetailMd5Text(item, kMd5Line), result);
  }
  int matchCalls = 0;
};

// Owns the records it creates and destroys them at the end of the test. Tests pass the list itself
// to the query, and may keep pointers to single records for as long as this object lives.
class Items {
 public:
  ~Items() {
    for (HIJACK_INFO* item : list) DestroyRecord(item);
  }
  HIJACK_INFO* Add(const std::string& md5, int32_t level = 3) {
    HIJACK_INFO* item = CreateRecord();
    // The digest goes behind the label in the line that CLineEightQuery reads, so the two must use
    // the same index.
    SetTextF(item->details[kMd5Line], "MD5值:%s", md5.c_str());
    SetText(item->description, "local");
    item->level = level;
    list.push_back(item);
    return item;
  }
  // A hole in the list, which the matching has to step over.
  void AddNull() { list.push_back(nullptr); }
  std::vector<HIJACK_INFO*> list;
};

class CloudQueryTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the machine and the fake exist before m_scoped
  // receives them, and m_scoped is destroyed first.
  CloudQueryTest() : m_scoped(&m_fake, m_machine.Open()) {}
  machine::MachineBuilder m_machine;
  FakeCloud m_fake;
  ScopedFakeCloud m_scoped;
};

TEST_F(CloudQueryTest, CallsTheLibraryInTheFixedOrder) {
  Items items;
  items.Add(Md5Of(1));
  CLineEightQuery query;
  ASSERT_EQ(query.Open(), 1u);
  EXPECT_EQ(query.Open(), 1u);  // already open: nothing more
  query.ResetBatch();
  // Each element of answers is the list of results for one post, so it has to be queued before the
  // Flush that posts.
  m_fake.answers.push_back({Result(Md5Of(1), 7)});
  EXPECT_EQ(query.Add(items.list, "C:\\a\\b.exe", Md5Of(1).c_str(), 4096), 1);
  EXPECT_EQ(query.Add(items.list, "C:\\a\\c.exe", Md5Of(2).c_str(), 10), 1);
  // Two entries are far below a hundred, so this Flush makes the only post.
  EXPECT_EQ(query.Flush(items.list), 1);
  query.Close();
  query.Close();  // closing twice calls nothing more

  // EnumNext appears twice for one result: the first call delivers it, the second finds no more.
  EXPECT_EQ(m_fake.calls, (std::vector<std::string>{"Load", "Create", "SetNetTimeout", "AddEntry",
                                                    "AddEntry", "Post", "EnumNext", "EnumNext",
                                                    "Close", "Free"}));
  EXPECT_EQ(m_fake.loadedPath,
            platform::Get().System().GetEngineFolder() + "deepscan\\Rerarodavare.dll");
  EXPECT_EQ(m_fake.timeout, 10000u);
  EXPECT_EQ(m_fake.postContext, static_cast<void*>(&query));
  EXPECT_EQ(m_fake.postReserved1, 0u);
  EXPECT_EQ(m_fake.postReserved2, 0u);
  EXPECT_EQ(m_fake.openLibraries, 0);
  // Verdict 7 raised the item from its starting level 3 to 6. The second file has no item in the
  // list and no answer.
  EXPECT_EQ(items.list[0]->level, 6);
}

TEST_F(CloudQueryTest, FillsParametersAndEntriesAsUtf16) {
  Items items;
  CLineEightQuery query;
  ASSERT_EQ(query.Open(), 1u);
  EXPECT_EQ(std::u16string(m_fake.param.product), u"qrtv");
  EXPECT_EQ(std::u16string(m_fake.param.channel), u"fzdo_medbvu");
  const auto* paramBytes = reinterpret_cast<const unsigned char*>(&m_fake.param);
  // Every byte outside 0 to 23 and 40 to 63 must be zero, so no leftover memory reaches the
  // library. The second gap is 24 bytes, the size of the eleven channel characters and their
  // terminator in UTF-16.
  for (size_t i = 24; i < sizeof m_fake.param; ++i)
    if (i < 40 || i >= 64) ASSERT_EQ(paramBytes[i], 0) << "byte " << i;

  const std::string path = "C:\\程序\\" + std::string(300, 'p');  // longer than the field
  // The digest has 35 characters; the entry keeps the first 33 with their case unchanged, and the
  // last two are dropped.
  ASSERT_EQ(query.Add(items.list, path.c_str(), "0123456789ABCDEF0123456789abcdefXYZ", 0x12345),
            1);
  ASSERT_EQ(m_fake.entries.size(), 1u);
  const SMART_QUERY_ENTRY& entry = m_fake.entries[0];
  EXPECT_EQ(std::u16string(entry.md5), u"0123456789ABCDEF0123456789abcdefX");  // 33 written
  const std::u16string widePath(entry.path);
  // The path is cut to 259 characters. The first six are the drive, colon, backslash, two Chinese
  // characters and a backslash, so the conversion counts characters and not bytes.
  EXPECT_EQ(widePath.size(), 259u);
  EXPECT_EQ(widePath.substr(0, 6), u"C:\\程序\\");
  EXPECT_EQ(entry.size, 0x12345u);
  const auto* reserved = entry.reserved;
  for (size_t i = 0; i < sizeof entry.reserved; ++i) ASSERT_EQ(reserved[i], 0) << i;
}

TEST_F(CloudQueryTest, PostsEveryHundredAcceptedEntriesAndAtTheFlush) {
  Items items;
  CLineEightQuery query;
  ASSERT_EQ(query.Open(), 1u);
  query.ResetBatch();
  for (int i = 1; i <= 250; ++i) {
    ASSERT_EQ(query.Add(items.list, "C:\\f.exe", Md5Of(i).c_str(), 100), 1);
    // The post happens inside the Add that completes a hundred: none after 99, one after 100, two
    // after 200. That leaves 250 - 200 = 50 for the Flush.
    const size_t expectedPosts = i < 100 ? 0 : i < 200 ? 1 : 2;
    ASSERT_EQ(m_fake.postSizes.size(), expectedPosts) << "after add " << i;
  }
  EXPECT_EQ(query.Pending(), 50u);
  EXPECT_EQ(query.Flush(items.list), 1);
  EXPECT_EQ(m_fake.postSizes, (std::vector<size_t>{100, 100, 50}));
  EXPECT_EQ(query.Pending(), 0u);
  EXPECT_EQ(query.Flush(items.list), 1);  // nothing pending: no post
  EXPECT_EQ(m_fake.postSizes.size(), 3u);
}

TEST_F(CloudQueryTest, FilesWithoutPathDigestOrSizeAreNotSent) {
  Items items;
  CLineEightQuery query;
  ASSERT_EQ(query.Open(), 1u);
  query.ResetBatch();
  const std::string md5 = Md5Of(1);
  // Each case lacks just one thing. Add still returns 1, since a file that is left out is not an
  // error.
  const struct {
    const char* what;
    const char* path;
    const char* md5;
    uint32_t size;
  } cases[] = {
      {"size 0", "C:\\a.exe", md5.c_str(), 0},
      {"no digest", "C:\\a.exe", nullptr, 10},
      {"empty digest", "C:\\a.exe", "", 10},
      {"no path", nullptr, md5.c_str(), 10},
      {"empty path", "", md5.c_str(), 10},
  };
  for (const auto& c : cases) EXPECT_EQ(query.Add(items.list, c.path, c.md5, c.size), 1) << c.what;
  EXPECT_EQ(m_fake.Count("AddEntry"), 0u);
  EXPECT_EQ(m_fake.Count("Post"), 0u);
  EXPECT_EQ(query.Pending(), 0u);

  // With entries queued, only a flush posts them: a file that is not sent
  // (an empty path text among them) leaves the batch waiting.
  ASSERT_EQ(query.Add(items.list, "C:\\b.exe", md5.c_str(), 10), 1);
  for (const auto& c : cases)
    if (c.path) EXPECT_EQ(query.Add(items.list, c.path, c.md5, c.size), 1) << c.what;
  EXPECT_EQ(m_fake.Count("Post"), 0u);
  EXPECT_EQ(query.Pending(), 1u);
  EXPECT_EQ(query.Flush(items.list), 1);
  EXPECT_EQ(m_fake.postSizes, std::vector<size_t>{1});
}

TEST_F(CloudQueryTest, RefusedEntryIsNotCountedFailedPostDropsItsBatch) {
  Items items;
  HIJACK_INFO* item = items.Add(Md5Of(1), 1);
  CLineEightQuery query;
  ASSERT_EQ(query.Open(), 1u);
  query.ResetBatch();
  // The fake turns this digest away in AddEntry. Add then returns 0, unlike for a file that is
  // never offered to the library.
  m_fake.refusedMd5.insert(Md5Of(9));
  EXPECT_EQ(query.Add(items.list, "C:\\x.exe", Md5Of(9).c_str(), 5), 0);
  EXPECT_EQ(query.Pending(), 0u);
  EXPECT_EQ(query.Add(items.list, "C:\\x.exe", Md5Of(1).c_str(), 5), 1);
  EXPECT_EQ(query.Pending(), 1u);

  m_fake.postFails = true;
  // An answer is ready that would raise the item to level 6; the checks below show that after a
  // failed post it is not even asked for.
  m_fake.answers.push_back({Result(Md5Of(1), 7)});
  // Flush returns 1 although the post failed, so its result does not tell whether the batch got
  // through.
  EXPECT_EQ(query.Flush(items.list), 1);
  EXPECT_EQ(query.Pending(), 0u);
  EXPECT_EQ(m_fake.Count("EnumNext"), 0u);
  EXPECT_EQ(item->level, 1);  // no verdict: the local level stays
}

TEST_F(CloudQueryTest, DuplicateDigestsGetOneResultEachFromTheCursorOn) {
  Items items;
  HIJACK_INFO* first = items.Add(Md5Of(1));
  items.AddNull();
  HIJACK_INFO* other = items.Add(Md5Of(2));
  HIJACK_INFO* second = items.Add(Md5Of(1));
  HIJACK_INFO* tail = items.Add(Md5Of(3));
  CLineEightQuery query;
  ASSERT_EQ(query.Open(), 1u);
  query.ResetBatch();
  ASSERT_EQ(query.Add(items.list, "C:\\1.exe", Md5Of(1).c_str(), 1), 1);
  ASSERT_EQ(query.Add(items.list, "C:\\2.exe", Md5Of(1).c_str(), 1), 1);
  // The list is first 0, null 1, other 2, second 3, tail 4. The first answer takes index 0 and
  // moves the cursor to 1; the second answer passes the null and other, takes index 3 and moves it
  // to 4.
  m_fake.answers.push_back({Result(Md5Of(1), 7, u"first answer"),
                            Result(Md5Of(1), 0, u"second answer"),
                            Result(Md5Of(5), 7, u"nobody's"),
                            Result(Md5Of(1), 1, u"third answer")});
  ASSERT_EQ(query.Flush(items.list), 1);
  // The unknown digest leaves the cursor behind the second item; the third
  // answer starts there, passes the tail and wraps round to the first.
  EXPECT_STREQ(Text(first->description), "third answer");
  // The first answer had set level 6 here; the third one, with verdict 1, replaced both level and
  // description.
  EXPECT_EQ(first->level, 1);
  EXPECT_STREQ(Text(second->description), "second answer");
  EXPECT_EQ(second->level, 3);
  EXPECT_STREQ(Text(other->description), "local");
  EXPECT_EQ(other->level, 3);
  EXPECT_STREQ(Text(tail->description), "local");
  EXPECT_EQ(query.Cursor(), 1);  // behind the item that took the last result
}

TEST_F(CloudQueryTest, CursorPastTheEndStartsOver) {
  Items items;
  items.Add(Md5Of(3));
  items.Add(Md5Of(4));
  HIJACK_INFO* last = items.Add(Md5Of(5));
  CLineEightQuery query;
  ASSERT_EQ(query.Open(), 1u);
  query.ResetBatch();
  ASSERT_EQ(query.Add(items.list, "C:\\1.exe", Md5Of(5).c_str(), 1), 1);
  m_fake.answers.push_back({Result(Md5Of(5), 7)});
  ASSERT_EQ(query.Flush(items.list), 1);
  EXPECT_EQ(last->level, 6);
  // The match was at index 2, so the cursor now stands one past the last item.
  EXPECT_EQ(query.Cursor(), 3);

  // A shorter list: the cursor is out of range and the search begins at 0.
  Items shorter;
  HIJACK_INFO* only = shorter.Add(Md5Of(6));
  // There is no ResetBatch in between, so the cursor of 3 is carried over to a list with one item.
  ASSERT_EQ(query.Add(shorter.list, "C:\\2.exe", Md5Of(6).c_str(), 1), 1);
  // The first digest matches nothing and must not stop the second from being found.
  m_fake.answers.push_back({Result(Md5Of(7), 7), Result(Md5Of(6), 7)});
  ASSERT_EQ(query.Flush(shorter.list), 1);
  EXPECT_EQ(only->level, 6);
  EXPECT_EQ(query.Cursor(), 1);

  // An empty list takes no result.
  std::vector<HIJACK_INFO*> none;
  ASSERT_EQ(query.Add(none, "C:\\3.exe", Md5Of(6).c_str(), 1), 1);
  m_fake.answers.push_back({Result(Md5Of(6), 7)});
  const int callsBefore = query.matchCalls;
  ASSERT_EQ(query.Flush(none), 1);
  EXPECT_EQ(query.matchCalls, callsBefore);
}

// With no library loaded there is nothing to free, so Load stays the only call. Add and Flush
// return 0, which sets a query that never opened apart from one with nothing to send.
TEST_F(CloudQueryTest, MissingHelperLeavesItemsAlone) {
  m_fake.present = false;
  Items items;
  HIJACK_INFO* item = items.Add(Md5Of(1), 1);
  CLineEightQuery query;
  EXPECT_EQ(query.Open(), 0u);
  EXPECT_EQ(query.Add(items.list, "C:\\a.exe", Md5Of(1).c_str(), 5), 0);
  EXPECT_EQ(query.Flush(items.list), 0);
  query.Close();
  EXPECT_EQ(m_fake.calls, std::vector<std::string>{"Load"});
  EXPECT_EQ(item->level, 1);
}

TEST_F(CloudQueryTest, EveryRequiredEntryPointMustExist) {
  for (const char* name : kCloudRequiredEntryPoints) {
    // The fixture's fake serves every round, so the calls of the previous one have to be cleared.
    m_fake.calls.clear();
    m_fake.missing = {name};
    CLineEightQuery query;
    EXPECT_EQ(query.Open(), 0u) << name;
    // The entry points are checked before a query is created: no Create appears, yet the library
    // is freed again.
    EXPECT_EQ(m_fake.calls, (std::vector<std::string>{"Load", "Free"})) << name;
    EXPECT_EQ(m_fake.openLibraries, 0) << name;
  }
}

TEST_F(CloudQueryTest, OptionalEntryPointsMayBeMissing) {
  for (const char* name : kCloudOptionalEntryPoints) {
    m_fake.calls.clear();
    m_fake.missing = {name};
    CLineEightQuery query;
    EXPECT_EQ(query.Open(), 1u) << name;
    query.Close();
    // The timeout call is skipped only when its own entry point is the missing one; the query
    // opens in either case.
    EXPECT_EQ(m_fake.Count("SetNetTimeout"), std::string(name) == "SmartQuerySetNetTimeout" ? 0u : 1u)
        << name;
    EXPECT_EQ(m_fake.Count("Other"), 0u) << name;  // nothing beyond the query calls
  }
}

TEST_F(CloudQueryTest, RefusedQueryReleasesTheLibrary) {
  m_fake.createFails = true;
  Items items;
  CLineEightQuery query;
  EXPECT_EQ(query.Open(), 0u);
  EXPECT_EQ(query.Add(items.list, "C:\\a.exe", Md5Of(1).c_str(), 5), 0);
  // No Close appears, because no query was created; the loaded library still has to be freed.
  EXPECT_EQ(m_fake.calls, (std::vector<std::string>{"Load", "Create", "Free"}));
}

TEST_F(CloudQueryTest, DestructorClosesAnOpenQuery) {
  {
    CLineEightQuery query;
    ASSERT_EQ(query.Open(), 1u);
  }
  EXPECT_EQ(m_fake.calls.back(), "Free");
  EXPECT_EQ(m_fake.Count("Close"), 1u);
  EXPECT_EQ(m_fake.openLibraries, 0);
}

TEST(CloudLibraryPath, BesideTheEngineAndNeverCutOff) {
  // With or without a trailing backslash, the folder gives the same path.
  EXPECT_EQ(CCloudLib::LibraryPathIn("C:\\Kovo\\"), "C:\\Kovo\\deepscan\\Rerarodavare.dll");
  EXPECT_EQ(CCloudLib::LibraryPathIn("C:\\Kovo"), "C:\\Kovo\\deepscan\\Rerarodavare.dll");
  // The path is built in a 520-byte buffer: 519 bytes fit, longer ones would
  // name another file and load nothing.
  const std::string name = "\\deepscan\\Rerarodavare.dll";
  // The drive takes 3 bytes and the name 26, which leaves 490 for the folder: 3 + 490 + 26 = 519,
  // plus the terminator makes 520.
  const std::string fits = "C:\\" + std::string(519 - 3 - name.size(), 'a');
  EXPECT_EQ(CCloudLib::LibraryPathIn(fits).size(), 519u);
  EXPECT_EQ(CCloudLib::LibraryPathIn(fits + "a"), "");
}

// Verdict 7 gives level 6 whatever the texts say. Verdict 1 gives 1, or 0 if the item was at 0 or
// the system marker appears in either text. The other codes listed, unknown ones included, give 3.
// The row with the marker split over description and marker text stays at 1, so the two are
// searched separately and not joined.
TEST(VerdictToLevel, EveryVerdictCode) {
  const std::u16string plain = u"Some program";
  const struct {
    uint32_t verdict;
    int32_t before;
    std::u16string description, marker;
    int32_t after;
  } cases[] = {
      {0, 1, plain, u"", 3},  // replaces a local "safe"
      {0, 6, plain, u"", 3},
      {1, 3, plain, u"", 1},
      {1, 6, plain, u"", 1},
      {1, 0, plain, u"", 0},  // stays default
      {1, 3, u"Microsoft Windows操作系统 组件", u"", 0},
      {1, 3, u"x WINDOWS操作系统", u"", 0},  // any case
      {1, 3, plain, u"windows操作系统", 0},  // the marker text counts too
      {1, 3, u"Windows 操作系统", u"", 1},   // not the marker
      {1, 3, u"Windows操作", u"系统", 1},
      {2, 1, plain, u"", 3},
      {3, 0, plain, u"", 3},
      {4, 1, plain, u"", 3},
      {5, 6, plain, u"", 3},
      {6, 1, plain, u"", 3},
      {7, 0, plain, u"", 6},
      {7, 1, u"Windows操作系统", u"", 6},
      {8, 1, plain, u"", 3},
      {0xFFFFFFFF, 1, plain, u"", 3},
  };
  for (const auto& c : cases) {
    const SMART_QUERY_RESULT result = Result(Md5Of(1), c.verdict, c.description, c.marker);
    EXPECT_EQ(VerdictToLevel(c.before, result), c.after)
        << "verdict " << c.verdict << " from level " << c.before;
  }
}

TEST(ApplyCloudResult, MatchesByDigestIgnoringCase) {
  HIJACK_INFO* item = CreateRecord();
  SetText(item->description, "local text");
  item->level = 3;
  const std::string upper = "ABCDEF0123456789ABCDEF0123456789";
  const std::string lower = "abcdef0123456789abcdef0123456789";

  // None of these three calls may change the item: the digest differs, both digests are empty, or
  // there is no item. Two empty digests are equal, yet do not count as a match.
  EXPECT_EQ(ApplyCloudResult(item, upper.c_str(), Result(Md5Of(1), 7, u"other")), 0);
  EXPECT_EQ(ApplyCloudResult(item, "", Result("", 7, u"empty")), 0);
  EXPECT_EQ(ApplyCloudResult(nullptr, upper.c_str(), Result(lower, 7)), 0);
  EXPECT_STREQ(Text(item->description), "local text");
  EXPECT_EQ(item->level, 3);

  // An empty description keeps the local text, while the level still follows the verdict.
  EXPECT_EQ(ApplyCloudResult(item, upper.c_str(), Result(lower, 1)), 1);  // empty description
  EXPECT_STREQ(Text(item->description), "local text");
  EXPECT_EQ(item->level, 1);
  EXPECT_EQ(ApplyCloudResult(item, upper.c_str(), Result(lower, 7, u"木马程序")), 1);
  EXPECT_STREQ(Text(item->description), "木马程序");  // in the engine's code page
  EXPECT_EQ(item->level, 6);
  DestroyRecord(item);
}

TEST(ApplyCloudResult, UnterminatedFieldsAreReadNoFurther) {
  SMART_QUERY_RESULT result = Result("", 7);
  // Both arrays are filled to the last element with no terminator, so the readers have to stop at
  // the array's end: 34 characters for the digest and 260 for the description.
  for (char16_t& c : result.md5) c = u'a';
  for (char16_t& c : result.description) c = u'd';
  result.verdict = 7;
  EXPECT_EQ(CloudResultMd5(result), std::string(34, 'a'));
  EXPECT_EQ(CloudResultDescription(result), std::string(260, 'd'));
  HIJACK_INFO* item = CreateRecord();
  // All 34 characters take part in the comparison, again ignoring case.
  EXPECT_EQ(ApplyCloudResult(item, std::string(34, 'A').c_str(), result), 1);
  EXPECT_EQ(item->level, 6);
  DestroyRecord(item);
}

TEST(DetailMd5Text, SkipsTheSixByteLabel) {
  HIJACK_INFO* item = CreateRecord();
  // Six bytes means two for the Chinese character, 3 + 2 + 1. UTF-8 would need three, so this also
  // guards the encoding that the test's literals are compiled in.
  ASSERT_EQ(std::string("MD5值:").size(), kMd5LabelLength);
  SetText(item->details[8], "MD5值:00112233445566778899aabbccddeeff");
  // Shorter than the label, so skipping the label blindly would run past the end of the text.
  SetText(item->details[7], "MD5");
  EXPECT_STREQ(DetailMd5Text(item, 8), "00112233445566778899aabbccddeeff");
  EXPECT_STREQ(DetailMd5Text(item, 7), "");
  EXPECT_STREQ(DetailMd5Text(item, 9), "");
  EXPECT_STREQ(DetailMd5Text(item, 16), "");
  EXPECT_STREQ(DetailMd5Text(nullptr, 8), "");
  DestroyRecord(item);
}

}  // namespace
}  // namespace talvor
