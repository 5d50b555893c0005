/*
 * Builds rule images byte by byte and checks how CDefaultRules turns them into rules, first from
 * memory through LoadFromImage, then from a sealed file through Load. A record names the types it
 * applies to; the rule is held once and every list it belongs to points to it. A load that meets a
 * damaged record must leave the object empty, even if an earlier load had filled it. The file
 * tests also give each written file a chosen time, so that Load can be tried on an unchanged and
 * on a changed file.
 */
#include "library/default_rules.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "library/lib_container.h"
#include "platform/machine/machine_builder.h"

namespace talvor {
namespace {

// A decoded image: the header (number 9 at offset 4) and the records.
std::string Image(const std::string& records) {
  // The digest half of the header stays zero: LoadFromImage takes an image that is already decoded
  // and accepts it without a matching digest.
  std::string header(32, '\0');
  header[0] = '\xE3';
  header[1] = '\x24';
  header[4] = 9;
  return header + records;
}

// One record: type list, level, transform, kind, texts, has-value, match, value.
std::string Record(const std::string& types, int8_t level, uint8_t transform, uint8_t kind,
                   const std::string& first, const std::string& second, uint8_t hasValue,
                   uint8_t match, const std::string& value) {
  // The 0 that ends the type list is added as a one-character string, because a "\0" literal would
  // be taken as empty text and add nothing.
  std::string r = types + std::string(1, '\0');
  r += char(level);
  r += char(transform);
  r += char(kind);
  r += first + std::string(1, '\0');
  r += second + std::string(1, '\0');
  r += char(hasValue);
  r += char(match);
  // The value is added as given, so the caller supplies its end: a NUL for text, exactly 16 bytes
  // for kind 2, and one filler byte when hasValue is 0. The damaged cases leave these out on
  // purpose.
  r += value;
  return r;
}

TEST(DefaultRules, ParsesRecordsIntoTheirTypeLists) {
  // The first 0 is at index 10. Read as text, this value would end there and the next record would
  // be taken to start at index 11.
  const std::string clsid("\xC4\x74\x2E\x0D\x34\x3C\xD2\x11\x7E\xA2\x00\xC0\x00\x00\x08\x71", 16);
  std::string records = Record("\x05\x07", -2, 5, 3, "desc", "", 1, 2, std::string("a.exe\0", 6)) +
                        Record("\x05", 6, 0, 2, "", "advice", 1, 0, clsid) +
                        Record("\x03", 0, 1, 1, "", "", 0, 0, std::string(1, '\0'));
  CDefaultRules rules;
  ASSERT_TRUE(rules.LoadFromImage(Image(records)));
  EXPECT_TRUE(rules.Loaded());
  EXPECT_EQ(rules.Version(), 9u);
  // The count is the highest type named plus one: type 7 gives 8, although types such as 6 have
  // empty lists.
  EXPECT_EQ(rules.TypeListsInUse(), 8u);
  ASSERT_EQ(rules.AllRules().size(), 3u);
  ASSERT_EQ(rules.RulesForType(5).size(), 2u);
  ASSERT_EQ(rules.RulesForType(7).size(), 1u);
  // The same pointer in both lists shows that the record was not copied for each type.
  EXPECT_EQ(rules.RulesForType(7)[0], rules.RulesForType(5)[0]);
  EXPECT_TRUE(rules.RulesForType(6).empty());
  // Type 0 cannot occur in a record, since a 0 byte ends the type list.
  EXPECT_TRUE(rules.RulesForType(0).empty());

  const LibRule& text = *rules.RulesForType(5)[0];
  EXPECT_EQ(text.level, -2);
  EXPECT_EQ(text.transform, 5);
  EXPECT_EQ(text.kind, 3);
  EXPECT_STREQ(text.firstText, "desc");
  EXPECT_EQ(text.secondText, nullptr);  // a lone 0 byte means none
  EXPECT_EQ(text.matchMode, 2);
  EXPECT_STREQ(text.value, "a.exe");

  // Kind 2 takes exactly 16 value bytes although two of them are 0, so the
  // third record is read from the right place.
  const LibRule& cls = *rules.RulesForType(5)[1];
  EXPECT_EQ(cls.level, 6);
  EXPECT_EQ(cls.firstText, nullptr);
  EXPECT_STREQ(cls.secondText, "advice");
  EXPECT_EQ(0, std::memcmp(cls.value, clsid.data(), 16));
  const LibRule& none = *rules.RulesForType(3)[0];
  EXPECT_EQ(none.hasValue, 0);
  // The filler byte was read past but is not offered as a value.
  EXPECT_EQ(none.value, nullptr);
  EXPECT_EQ(none.transform, 1);
}

TEST(DefaultRules, DamagedRecordsGiveNoRulesAtAll) {
  const std::string good = Record("\x04", 1, 0, 1, "d", "", 1, 0, std::string("v\0", 2));
  const std::pair<const char*, std::string> cases[] = {
      {"type list without end", good + "\x04\x05"},
      {"value text without NUL", good + Record("\x04", 1, 0, 1, "", "", 1, 0, "v")},
      {"kind-2 value cut short", good + Record("\x04", 1, 0, 2, "", "", 1, 0, std::string(15, 'x'))},
      {"missing filler byte", good + Record("\x04", 1, 0, 1, "", "", 0, 0, "")},
      {"text without NUL", good + std::string("\x04\x00\x01\x00\x01" "abc", 8)},
      {"image shorter than its header", std::string(31, '\0')},
  };
  for (const auto& [name, records] : cases) {
    CDefaultRules rules;
    // Starting from a good load shows that the failed one clears old rules. Most damaged images
    // also begin with the good record, so rules parsed before the damage must go too.
    ASSERT_TRUE(rules.LoadFromImage(Image(good))) << name;
    // The 31-byte case is passed without a header in front, which would make it long enough. It is
    // told apart by its length, so no other case may have 31 bytes.
    std::string image = records.size() == 31 ? records : Image(records);
    EXPECT_FALSE(rules.LoadFromImage(image)) << name;
    EXPECT_FALSE(rules.Loaded()) << name;
    EXPECT_TRUE(rules.AllRules().empty()) << name;
    EXPECT_EQ(rules.TypeListsInUse(), 0u) << name;
    EXPECT_TRUE(rules.RulesForType(4).empty()) << name;
  }
}

TEST(DefaultRules, TypesOf200AndMoreHaveNoList) {
  CDefaultRules rules;
  ASSERT_TRUE(rules.LoadFromImage(
      Image(Record("\xC8\x03\xFF", 4, 0, 1, "", "", 0, 0, std::string(1, '\0')))));
  EXPECT_EQ(rules.AllRules().size(), 1u);
  // Types 200 and 255 are dropped from the lists, so 3 is the highest left and the count is 4; the
  // rule itself is kept.
  EXPECT_EQ(rules.TypeListsInUse(), 4u);
  EXPECT_EQ(rules.RulesForType(3).size(), 1u);
  EXPECT_TRUE(rules.RulesForType(200).empty());
  EXPECT_TRUE(rules.RulesForType(255).empty());

  LibRule extra;
  extra.level = 5;
  // AddRule follows the same limit: 199 is the last type with a list and raises the count to 200,
  // while 210 is ignored.
  rules.AddRule(extra, {9, 199, 210});
  EXPECT_EQ(rules.TypeListsInUse(), 200u);
  EXPECT_EQ(rules.RulesForType(199).size(), 1u);
  EXPECT_EQ(rules.AllRules().size(), 2u);
}

class DefaultRulesFileTest : public ::testing::Test {
 protected:
  // Seals the image with the library key and sets the file's time. The digest is computed anew, so
  // a damaged body still has a matching one and is refused for its records.
  void Put(const std::string& decodedImage, uint64_t filetime) {
    std::string body = decodedImage.substr(kLibHeaderSize);
    uint8_t header[16] = {};
    std::memcpy(header, decodedImage.data(), 16);
    m_builder.EngineFile("LibDefa.dat", SealContainer(header, body, Coding::kDes, LibraryDesKey()));
    m_builder.Build();
    // A FILETIME counts 100 ns steps from 1601; the constant is the distance to 1970. The
    // subtraction is unsigned, so filetime must not lie before 1970.
    const uint64_t unix100ns = filetime - 116444736000000000ull;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = time_t(unix100ns / 10000000ull);
    times[0].tv_nsec = times[1].tv_nsec = long(unix100ns % 10000000ull) * 100;
    ASSERT_EQ(0, utimensat(AT_FDCWD, (m_builder.HomeDir() + "/LibDefa.dat").c_str(), times, 0));
  }
  std::string Path() { return platform::Get().System().GetEngineFolder() + "LibDefa.dat"; }

  machine::MachineBuilder m_builder;
  // Must stay below m_builder: members are initialised in declaration order, and this one calls
  // m_builder.Open().
  machine::ScopedPlatform m_platform{m_builder.Open()};
};

TEST_F(DefaultRulesFileTest, UnchangedFileIsNotLoadedTwice) {
  Put(Image(Record("\x05\x07", 0, 0, 1, "", "", 1, 0, std::string("x\0", 2))), 0x01CA000011110000ull);
  CDefaultRules rules;
  ASSERT_TRUE(rules.Load(Path(), LibraryDesKey()));
  ASSERT_TRUE(rules.Load(Path(), LibraryDesKey()));
  // Rules added a second time would make this 2.
  EXPECT_EQ(rules.AllRules().size(), 1u);
  EXPECT_EQ(rules.RulesForType(5).size(), 1u);
  EXPECT_EQ(rules.Version(), 9u);
}

TEST_F(DefaultRulesFileTest, ChangedDamagedFileLeavesNoRules) {
  Put(Image(Record("\x05", 0, 0, 1, "", "", 1, 0, std::string("x\0", 2))), 0x01CA000011110000ull);
  CDefaultRules rules;
  ASSERT_TRUE(rules.Load(Path(), LibraryDesKey()));
  // Truncated by one byte: the record runs past the end.
  Put(Image(Record("\x05", 0, 0, 1, "", "", 1, 0, std::string("x", 1))), 0x01CA000022220000ull);
  EXPECT_FALSE(rules.Load(Path(), LibraryDesKey()));
  EXPECT_FALSE(rules.Loaded());
  EXPECT_TRUE(rules.AllRules().empty());
  EXPECT_EQ(rules.TypeListsInUse(), 0u);
  // A wrong key fails the load as well (no magic test: the records are garbage).
  Put(Image(Record("\x05", 0, 0, 1, "", "", 1, 0, std::string("x\0", 2))), 0x01CA000033330000ull);
  uint8_t otherKey[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  CDefaultRules other;
  other.Load(Path(), otherKey);
  EXPECT_TRUE(other.RulesForType(5).empty());
}

}  // namespace
}  // namespace talvor
