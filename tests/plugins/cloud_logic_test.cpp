/*
 * Checks a C-style query interface that answers file digests from a verdict database, along with
 * the parser of that database and the UTF-8 decoder. A query is created, filled with entries,
 * posted and then enumerated into a result record the caller owns. Failures come back as 0 or a
 * null pointer, with the cause read through a separate error call. The fixture puts a fake
 * database in place before each test, so creation finds known verdicts.
 */
#include "plugins/cloud_logic.h"

#include <gtest/gtest.h>

#include <cstring>

#include "plugins/helper_text.h"
#include "tests/plugins/fake_helper_files.h"

namespace talvor::plugins {
namespace {

using testing::FakeHelperFiles;
using testing::ScopedHelperFiles;

// Narrow literals here are GBK; verdict files are UTF-8, hence u8"" texts.
const std::string kA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
// The tests also write this digest in upper case, to show that matching ignores case.
const std::string kB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
const std::string kC = "cccccccccccccccccccccccccccccccc";
// Well formed but absent from the fixture's database, so a query accepts it and yet has no answer
// for it.
const std::string kUnknown = "0123456789abcdef0123456789abcdef";

TEST(VerdictDatabase, ParsesFieldsAndSkipsMalformedLines) {
  const std::string text =
      "# verdicts\r\n" +
      kA + u8"\t1\tMicrosoft Windows 资源管理器\tWindows操作系统\r\n" +
      "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB\t7\tTrojan\n" +  // no marker, upper-case digest
      kC + "\t0\n" +                                      // no description
      "abc\t1\tshort digest\n" +
      kUnknown + "\tseven\tbad code\n" +
      kUnknown + "\t-1\tnegative\n" +
      kUnknown + "\t99999999999\ttoo large\n" +
      kUnknown + "\t1\ta\tb\textra field\n" +
      kUnknown + "\n";  // no code
  const VerdictDatabase db = VerdictDatabase::Parse(text);
  // The short digest, the three bad codes, the extra field and the missing code make six;
  // 99999999999 is above 4294967295, the most 32 bits hold. The # line counts neither as skipped
  // nor as a verdict.
  EXPECT_EQ(db.skippedLines, 6u);
  ASSERT_EQ(db.verdicts.size(), 3u);
  EXPECT_EQ(db.verdicts.at(kA).code, 1u);
  EXPECT_EQ(db.verdicts.at(kA).description, u"Microsoft Windows 资源管理器");
  // This line ends in CRLF, so the carriage return must not stick to the last field.
  EXPECT_EQ(db.verdicts.at(kA).marker, u"Windows操作系统");
  EXPECT_EQ(db.verdicts.at(kB).code, 7u);
  EXPECT_EQ(db.verdicts.at(kB).description, u"Trojan");
  EXPECT_TRUE(db.verdicts.at(kB).marker.empty());
  EXPECT_EQ(db.verdicts.at(kC).code, 0u);
  EXPECT_TRUE(db.verdicts.at(kC).description.empty());
}

TEST(HelperText, Utf8DecodingReplacesInvalidSequences) {
  EXPECT_EQ(Utf8ToUtf16("a\xE4\xB8\xAD"), u"a中");
  EXPECT_EQ(Utf8ToUtf16(u8"资源"), u"资源");
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), u"\U0001F600");
  EXPECT_EQ(Utf8ToUtf16("x\xFFy"), u"x\uFFFDy");
  EXPECT_EQ(Utf8ToUtf16("\xE4\xB8"), u"\uFFFD");           // cut short
  // Each of these two bytes is replaced by itself, whereas the surrogate below, U+D800 in three
  // bytes, becomes one replacement character.
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");     // overlong
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80z"), u"\uFFFDz");     // surrogate
}

SMART_QUERY_ENTRY Entry(const std::string& md5, const std::u16string& path = u"C:\\f.exe") {
  SMART_QUERY_ENTRY entry;
  std::memset(&entry, 0, sizeof entry);
  // The field's 34 units hold 32 digits and a terminator with one to spare, so a 33-digit text
  // also fits whole and can be tested as too long. The copy widens unit by unit, which suits ASCII
  // digests.
  PutField(entry.md5, 34, std::u16string(md5.begin(), md5.end()));
  PutField(entry.path, 260, path);
  entry.size = 1234;
  return entry;
}

int AddEntry(SmartHandle query, const std::string& md5) {
  // This entry dies on return, before the test posts, so the query must not rely on the pointer
  // afterwards.
  const SMART_QUERY_ENTRY entry = Entry(md5);
  return SmartQueryAddEntry(query, &entry);
}

SMART_QUERY_PARAM Param() {
  SMART_QUERY_PARAM param;
  std::memset(&param, 0, sizeof param);
  PutField(param.product, 20, u"qrtv");
  PutField(param.channel, 20, u"fzdo_medbvu");
  return param;
}

class CloudHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    // The 300 and 60 characters exceed the result record's 260 and 52 units, which forces the
    // texts to be cut.
    m_files.engine[kVerdictDatabaseName] = kA + "\t1\t" + std::string(300, 'D') + "\t" +
                                           std::string(60, 'M') + "\n" + kB + "\t7\tTrojan\n";
  }
  void TearDown() override {
    // Runs before the members are destroyed, so the query closes while the fake files are still in
    // place.
    if (m_query) SmartQueryClose(m_query);
  }
  FakeHelperFiles m_files;
  // Must stay below m_files: it takes that member's address, and members are destroyed in reverse
  // order.
  ScopedHelperFiles m_scoped{&m_files};
  SmartHandle m_query = nullptr;
};

TEST_F(CloudHelper, AnswersKnownDigestsOncePerEntry) {
  const SMART_QUERY_PARAM param = Param();
  m_query = SmartQueryCreate(&param);
  ASSERT_NE(m_query, nullptr);
  EXPECT_EQ(SmartQuerySetNetTimeout(m_query, 10000), 1);
  for (const std::string& md5 : {kB, kUnknown, kA, std::string("BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB")})
    EXPECT_EQ(AddEntry(m_query, md5), 1) << md5;
  ASSERT_EQ(SmartQueryPost(m_query, 0, 0, this), 1);
  // kUnknown gets no result, while kB counts twice: repeated digests are not merged.
  EXPECT_EQ(SmartQueryGetCount(m_query), 3);
  uint32_t posted = 0, answered = 0;
  EXPECT_EQ(SmartQueryRetInfo(m_query, &posted, &answered), 1);
  EXPECT_EQ(posted, 4u);
  EXPECT_EQ(answered, 3u);

  SMART_QUERY_RESULT result;
  std::memset(&result, 0, sizeof result);
  // In entry order; the record is reused as the engine does, so the long
  // texts of the second result must not survive into the third.
  ASSERT_EQ(SmartQueryEnumNext(m_query, &result), 1);
  EXPECT_EQ(FieldText(result.md5, 34), u"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
  EXPECT_EQ(result.verdict, 7u);
  ASSERT_EQ(SmartQueryEnumNext(m_query, &result), 1);
  EXPECT_EQ(result.verdict, 1u);
  EXPECT_EQ(FieldText(result.description, 260), std::u16string(259, u'D'));  // cut, terminated
  EXPECT_EQ(FieldText(result.marker, 52), std::u16string(51, u'M'));
  ASSERT_EQ(SmartQueryEnumNext(m_query, &result), 1);
  EXPECT_EQ(FieldText(result.md5, 34), u"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
  EXPECT_EQ(FieldText(result.description, 260), u"Trojan");
  EXPECT_EQ(FieldText(result.marker, 52), u"");
  // "Trojan" fills 0 to 5 and its terminator 6; from 7 on, the 259 D's of the previous result must
  // be gone.
  for (size_t i = 7; i < 260; ++i) ASSERT_EQ(result.description[i], 0) << i;
  EXPECT_EQ(SmartQueryEnumNext(m_query, &result), 0);

  EXPECT_EQ(SmartQueryEnumReset(m_query), 1);
  EXPECT_EQ(SmartQueryEnumNext(m_query, &result), 1);

  // The entries were used up by the post.
  ASSERT_EQ(SmartQueryPost(m_query, 0, 0, this), 1);
  // The second post also discards the three earlier results.
  EXPECT_EQ(SmartQueryGetCount(m_query), 0);
}

TEST_F(CloudHelper, RefusesEntriesWithoutValidDigest) {
  const SMART_QUERY_PARAM param = Param();
  m_query = SmartQueryCreate(&param);
  ASSERT_NE(m_query, nullptr);
  for (const std::string& md5 : {std::string(), std::string("abc"), std::string(33, 'a'),
                                 std::string("g") + std::string(31, 'a')}) {
    EXPECT_EQ(AddEntry(m_query, md5), 0) << md5;
    EXPECT_EQ(SmartQueryGetError(m_query), kCloudErrorBadEntry);
  }
  SMART_QUERY_ENTRY unterminated = Entry(kA);
  for (char16_t& c : unterminated.md5) c = u'a';  // 34 digits, no terminator
  EXPECT_EQ(SmartQueryAddEntry(m_query, &unterminated), 0);
  EXPECT_EQ(SmartQueryAddEntry(m_query, nullptr), 0);
  // Refused entries leave the query usable: an empty post succeeds and finds nothing.
  ASSERT_EQ(SmartQueryPost(m_query, 0, 0, nullptr), 1);
  EXPECT_EQ(SmartQueryGetCount(m_query), 0);
}

TEST_F(CloudHelper, CancelDropsWaitingEntries) {
  const SMART_QUERY_PARAM param = Param();
  m_query = SmartQueryCreate(&param);
  ASSERT_NE(m_query, nullptr);
  ASSERT_EQ(AddEntry(m_query, kA), 1);
  EXPECT_EQ(SmartQueryCancel(m_query), 1);
  ASSERT_EQ(SmartQueryPost(m_query, 0, 0, nullptr), 1);
  // kA is in the database, so zero shows that the entry was dropped, not that its digest was
  // unknown.
  EXPECT_EQ(SmartQueryGetCount(m_query), 0);
}

TEST_F(CloudHelper, CreateFailsWithoutDatabaseOrParameters) {
  EXPECT_EQ(SmartQueryCreate(nullptr), nullptr);
  EXPECT_EQ(SmartQueryGetError(nullptr), kCloudErrorBadParameter);
  m_files.engine.clear();
  const SMART_QUERY_PARAM param = Param();
  EXPECT_EQ(SmartQueryCreate(&param), nullptr);
  EXPECT_EQ(SmartQueryGetError(nullptr), kCloudErrorNoDatabase);
}

TEST_F(CloudHelper, UnknownAndClosedHandlesAreRefused) {
  // A non-null pointer that no create call returned: it must be refused with an error, not used as
  // a query.
  int notAQuery = 0;
  SMART_QUERY_RESULT result;
  EXPECT_EQ(AddEntry(&notAQuery, kA), 0);
  EXPECT_EQ(LastCloudError(), kCloudErrorBadHandle);
  EXPECT_EQ(SmartQueryPost(nullptr, 0, 0, nullptr), 0);
  EXPECT_EQ(SmartQueryEnumNext(&notAQuery, &result), 0);
  const SMART_QUERY_PARAM param = Param();
  // Kept out of m_query, since TearDown would close it again.
  SmartHandle query = SmartQueryCreate(&param);
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(SmartQueryClose(query), 1);
  EXPECT_EQ(SmartQueryClose(query), 0);
  EXPECT_EQ(AddEntry(query, kA), 0);
}

TEST_F(CloudHelper, UploadsAndFormPostsAreNotSupported) {
  const SMART_QUERY_PARAM param = Param();
  EXPECT_EQ(SmartUploadCreate(&param), nullptr);
  EXPECT_EQ(SmartUploadGetError(nullptr), kCloudErrorNotSupported);
  const SMART_QUERY_ENTRY entry = Entry(kA);
  EXPECT_EQ(SmartUpload(nullptr, &entry), 0);
  EXPECT_EQ(SmartPostCreate(&param), nullptr);
  EXPECT_EQ(SmartPost(nullptr), 0);
  EXPECT_EQ(SmartPostGetError(nullptr), kCloudErrorNotSupported);
  // Starts non-empty so that the check below proves a refused call still leaves an empty string.
  char16_t buffer[8] = {u'x'};
  EXPECT_EQ(SmartPostGetRet(nullptr, buffer, 8), 0);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(SetVerifyFilePath(u"C:\\Kovoverify.dll"), 0);
  EXPECT_EQ(LastCloudError(), kCloudErrorNotSupported);
}

TEST(CloudHelperProc, ResolvesEveryEntryPointByName) {
  const char* names[] = {
      "SmartQueryCreate", "SmartQueryAddEntry", "SmartQueryPost", "SmartQueryRetInfo",
      "SmartQueryGetCount", "SmartQueryEnumReset", "SmartQueryEnumNext", "SmartQueryClose",
      "SmartQueryCancel", "SmartUpload", "SmartUploadCreate", "SmartUploadClose",
      "SmartUploadCancel", "SmartPostCreate", "SmartPostAddParam", "SmartPost",
      "SmartPostGetRet", "SmartPostCancel", "SmartPostClose", "SmartQuerySetNetTimeout",
      "SmartQueryGetError", "SmartUploadWithExtInfo", "SmartUploadSetNetTimeout",
      "SmartUploadGetError", "SmartPostGetError", "SetVerifyFilePath"};
  for (const char* name : names) EXPECT_NE(CloudHelperProc(name), nullptr) << name;
  EXPECT_EQ(CloudHelperProc("smartquerycreate"), nullptr);  // names are exact
  EXPECT_EQ(CloudHelperProc(nullptr), nullptr);
  // The result is the function's own address, not a wrapper's.
  EXPECT_EQ(CloudHelperProc("SmartQueryCreate"), reinterpret_cast<void*>(&SmartQueryCreate));
}

}  // namespace
}  // namespace talvor::plugins
