// Items, their vocabulary and their rating against the default rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/engine.h"
#include "engine/hijack_item.h"
#include "engine/item_types.h"
#include "engine/vocabulary.h"
#include "library/default_rules.h"
#include "platform/machine/machine_builder.h"

namespace talvor {
namespace {

// A text rule of `kind` with an optional value (null: "no value").
LibRule TextRule(int32_t level, uint8_t kind, const char* value, const char* desc = nullptr,
                 uint8_t transform = 0, uint8_t matchMode = 0) {
  LibRule rule;
  rule.level = level;
  rule.kind = kind;
  rule.transform = transform;
  rule.matchMode = matchMode;
  // Presence is taken from the pointer, not from the text, so an empty string still counts as a
  // value and only null means none. The pointer is stored as it is, so the caller's bytes must
  // outlive their use through this rule.
  rule.hasValue = value ? 1 : 0;
  rule.value = value;
  rule.firstText = desc;
  return rule;
}

class HijackItemTest : public ::testing::Test {
 protected:
  // Ids come from one process-wide counter. Without the reset, the exact ids expected below would
  // depend on which tests ran before.
  void SetUp() override { ResetItemIdCounter(); }
  // The default rules are shared by the whole process, so rules added by one test would otherwise
  // rate the items of the next.
  void TearDown() override { DefaultRules().Clear(); }
  machine::MachineBuilder m_builder;
  // Must stay below m_builder: members are initialised in declaration order, and this one opens
  // the builder.
  machine::ScopedPlatform m_platform{m_builder.Open()};
};

// Finalises an item and takes its record over.
struct Finalised {
  // The order of the members matters: group is declared first, so Finalize runs before m_info is
  // read. The record is destroyed with this object, so a test that uses it must not destroy
  // item.m_info itself. Tests that only rate an item free the record by hand.
  explicit Finalised(CHijackItem& item) : group(item.Finalize()), record(item.m_info) {}
  ~Finalised() { DestroyRecord(record); }
  uint32_t group;
  HIJACK_INFO* record;
};

// Constructing an item and calling InitRecord on a bare record draw from the same counter, giving
// 1, 2 and 3 in that order. An item's own record stays at id 0 until Finalize copies the id over.
TEST_F(HijackItemTest, IdsCountAcrossItemsAndRecords) {
  CHijackItem first;
  HIJACK_INFO* direct = CreateRecord();
  InitRecord(2, direct, "O4");
  CHijackItem third;
  EXPECT_EQ(first.m_id, 1u);
  EXPECT_EQ(direct->id, 2u);
  EXPECT_EQ(third.m_id, 3u);
  EXPECT_EQ(first.m_info->id, 0u) << "the record gets its id from Finalize";
  DestroyRecord(direct);
  DestroyRecord(first.m_info);
  DestroyRecord(third.m_info);
}

// An item that no rule has touched keeps its starting level 3, which gives the "unknown" advice
// and no tick. The group number and code are derived from the type alone: type 43 gives 57 and
// "O1".
TEST_F(HijackItemTest, UnratedItemIsUnknown) {
  CHijackItem item;
  item.m_type = 43;  // O1
  Finalised f(item);
  EXPECT_EQ(f.group, 57u);
  EXPECT_EQ(f.record->group, 57u);
  EXPECT_STREQ(Text(f.record->groupCode), "O1");
  EXPECT_EQ(f.record->level, 3);
  EXPECT_EQ(f.record->ticked, 0u);
  EXPECT_STREQ(Text(f.record->details[14]), kAdviceUnknown);
  EXPECT_EQ(f.record->id, item.m_id);
}

// The cases sit on both sides of each boundary: up to 2 reads as safe, exactly 3 as unknown, and
// from 4 on as danger with the tick set. The level itself is stored unclamped, so -2 stays -2.
TEST_F(HijackItemTest, AdviceFollowsTheLevel) {
  struct Case {
    int32_t level;
    const char* advice;
    uint32_t ticked;
  } cases[] = {{-2, kAdviceSafe, 0}, {0, kAdviceSafe, 0}, {2, kAdviceSafe, 0},
               {3, kAdviceUnknown, 0}, {4, kAdviceDanger, 1}, {6, kAdviceDanger, 1}};
  for (const Case& c : cases) {
    CHijackItem item;
    item.m_type = 44;
    item.m_level = c.level;
    Finalised f(item);
    EXPECT_STREQ(Text(f.record->details[14]), c.advice) << c.level;
    EXPECT_EQ(f.record->ticked, c.ticked) << c.level;
    EXPECT_EQ(f.record->level, c.level);
  }
}

TEST_F(HijackItemTest, ModulesOwnAdviceLineIsKept) {
  CHijackItem item;
  item.m_type = 44;
  // Set before Finalize, which would otherwise write the level's standard advice into this same
  // line, as the tests above show for an empty one.
  SetText(item.m_info->details[14], "own advice");
  Finalised f(item);
  EXPECT_STREQ(Text(f.record->details[14]), "own advice");
}

// Both of the first two rules match because the comparison ignores case, and the second overrides
// the level and texts of the first. The third names another file, so its level 4 never applies
// although it comes last.
TEST_F(HijackItemTest, LaterMatchingRuleWinsAndFillsTexts) {
  LibRule early = TextRule(0, 3, "c:\\a.exe", "early");
  LibRule late = TextRule(6, 3, "C:\\A.EXE", "late");
  late.secondText = "late advice";
  LibRule other = TextRule(4, 3, "c:\\other.exe", "other");
  DefaultRules().AddRule(early, {44});
  DefaultRules().AddRule(late, {44});
  DefaultRules().AddRule(other, {44});
  CHijackItem item;
  item.m_type = 44;
  CopyItemText(item.m_data, "c:\\a.exe");
  Finalised f(item);
  EXPECT_EQ(f.record->level, 6);
  EXPECT_STREQ(item.m_desc, "late");
  EXPECT_STREQ(item.m_advice, "late advice");
  EXPECT_EQ(f.record->ticked, 1u);
}

TEST_F(HijackItemTest, MediumLevelIsNotRated) {
  DefaultRules().AddRule(TextRule(0, 3, nullptr), {44});  // matches any non-empty text
  CHijackItem item;
  item.m_type = 44;
  // Level 5 is set before rating. The rule above would match "anything" and bring the level down
  // to 0, so finding 5 afterwards shows that the rules were skipped.
  item.m_level = 5;
  CopyItemText(item.m_data, "anything");
  Finalised f(item);
  EXPECT_EQ(f.record->level, 5);
  EXPECT_EQ(f.record->ticked, 1u);
  EXPECT_STREQ(Text(f.record->details[14]), kAdviceDanger);
}

TEST_F(HijackItemTest, ClassIdRuleStopsTheWalk) {
  uint8_t bytes[16];
  // Each of the first four groups is stored low byte first, so 0D2E74C4 becomes C4 74 2E 0D and
  // A27E becomes 7E A2. Only the last group keeps its written order.
  ASSERT_TRUE(ClassIdToBytes("{0D2E74C4-3C34-11d2-A27E-00C04FC30871}", bytes));
  const uint8_t expected[16] = {0xC4, 0x74, 0x2E, 0x0D, 0x34, 0x3C, 0xD2, 0x11,
                                0x7E, 0xA2, 0x00, 0xC0, 0x4F, 0xC3, 0x08, 0x71};
  EXPECT_EQ(std::memcmp(bytes, expected, 16), 0);

  // For kind 2 the value is 16 raw bytes rather than text. One of them is zero, at index 10, so it
  // cannot be handled as a terminated string.
  LibRule classRule = TextRule(1, 2, reinterpret_cast<const char*>(expected), "known class");
  LibRule later = TextRule(6, 3, nullptr, "later");
  CDefaultRules rules;
  rules.AddRule(classRule, {45});
  rules.AddRule(later, {45});
  CHijackItem item;
  item.m_type = 45;
  // Other letter case and text after the closing brace do not prevent a match.
  CopyItemText(item.m_classId, "{0d2e74c4-3c34-11D2-a27e-00c04fc30871} trailing");
  CopyItemText(item.m_data, "c:\\x.dll");
  item.RateAgainstRules(rules);
  EXPECT_EQ(item.m_level, 1);
  EXPECT_STREQ(item.m_desc, "known class");

  CHijackItem other;
  other.m_type = 45;
  CopyItemText(other.m_classId, "{0D2E74C4-3C34-11d2-A27E-00C04FC30872}");
  CopyItemText(other.m_data, "c:\\x.dll");
  other.RateAgainstRules(rules);
  EXPECT_EQ(other.m_level, 6) << "a different class falls through to the later rule";
  DestroyRecord(item.m_info);
  DestroyRecord(other.m_info);
}

TEST(ClassIdTest, MalformedIdentifiersAreRefused) {
  uint8_t bytes[16];
  // In turn: empty, one digit short, no braces, a plus where a dash belongs, and a G that is not a
  // hex digit.
  for (const char* text : {"", "{0D2E74C4-3C34-11d2-A27E-00C04FC3087}", "0D2E74C4-3C34-11d2-A27E-00C04FC30871",
                           "{0D2E74C4-3C34-11d2-A27E+00C04FC30871}", "{0D2E74C4-3C34-11d2-A27E-00C04FC3087G}"})
    EXPECT_FALSE(ClassIdToBytes(text, bytes)) << text;
}

TEST_F(HijackItemTest, NumberValuesCompareAsDecimalText) {
  // 0x1234 is 4096 + 512 + 48 + 4 = 4660, so the rule has to spell the number in decimal to match.
  DefaultRules().AddRule(TextRule(0, 1, "4660", "number"), {44});
  CHijackItem item;
  item.m_type = 44;
  item.m_valueType = 4;
  uint32_t number = 0x1234;
  std::memcpy(item.m_value, &number, sizeof(number));
  item.RateAgainstRules(DefaultRules());
  EXPECT_EQ(item.m_level, 0);
  DestroyRecord(item.m_info);
}

TEST_F(HijackItemTest, RuleOfAnotherKindSeesThePreviousText) {
  // Kind 3 fills the working text from m_data; kind 0 names no text and so
  // compares the text the previous rule left.
  DefaultRules().AddRule(TextRule(4, 3, "nomatch"), {44});
  // This rule has to come second: the one before it fails to match but still loads m_data into the
  // working text, and that is what is compared here.
  DefaultRules().AddRule(TextRule(1, 0, "c:\\seen.exe"), {44});
  CHijackItem item;
  item.m_type = 44;
  CopyItemText(item.m_data, "c:\\seen.exe");
  item.RateAgainstRules(DefaultRules());
  EXPECT_EQ(item.m_level, 1);
  DestroyRecord(item.m_info);
}

TEST_F(HijackItemTest, TypesWithoutRuleListsAreNotRated) {
  // A rule without a value would match "x", but it is listed for type 10 only, so type 44 keeps
  // its starting level.
  DefaultRules().AddRule(TextRule(6, 3, nullptr), {10});
  CHijackItem item;
  item.m_type = 44;  // beyond the highest type with rules
  CopyItemText(item.m_data, "x");
  item.RateAgainstRules(DefaultRules());
  EXPECT_EQ(item.m_level, 3);
  DestroyRecord(item.m_info);
}

TEST_F(HijackItemTest, GroupFromTypeForEmptyAndOutOfRangeTypes) {
  CHijackItem item;
  item.m_type = 0;
  EXPECT_EQ(item.GroupFromType(), 0u);
  EXPECT_STREQ(Text(item.m_info->groupCode), "");
  // A marker that shows whether an out-of-range type touches the code. Type 221 returns group 0
  // and leaves the marker in place.
  SetText(item.m_info->groupCode, "kept");
  item.m_type = 221;
  EXPECT_EQ(item.GroupFromType(), 0u);
  EXPECT_STREQ(Text(item.m_info->groupCode), "kept");
  item.m_type = 2;  // R0
  EXPECT_EQ(item.GroupFromType(), 50u);
  item.m_type = 209;  // O28
  EXPECT_EQ(item.GroupFromType(), 34u);
  DestroyRecord(item.m_info);
}

TEST(VocabularyTest, GroupsLevelsAndTypes) {
  EXPECT_STREQ(GetGroupName(54), "");
  EXPECT_STREQ(GetGroupName(99), "");
  EXPECT_STREQ(GetGroupName(2), "启动项（RUN）");
  EXPECT_STREQ(GetGroupName(17), "IE高级选项窗口中被额外添加的项目组 ");
  EXPECT_EQ(GroupNumberFromCode("o4"), 2u) << "the first row with the code wins";
  EXPECT_EQ(GroupNumberFromCode("O40"), 46u);
  EXPECT_EQ(GroupNumberFromCode("X9"), 0u);
  EXPECT_STREQ(GetLevelName(1), "安全");
  EXPECT_STREQ(GetLevelName(6), "高危险");
  EXPECT_STREQ(GetLevelName(7), "未知");
  EXPECT_STREQ(GetLevelName(-1), "未知");
  EXPECT_STREQ(ItemTypeCode(1), "O28");
  EXPECT_STREQ(ItemTypeCode(122), "");
  EXPECT_STREQ(ItemTypeCode(165), "O21");
  EXPECT_STREQ(ItemTypeCode(220), "O28");
  // Ties the label length to the format text less its last two characters, so a change to one
  // needs a change to the other.
  EXPECT_EQ(std::strlen(kFmtMd5) - 2, kMd5LabelLength);
  EXPECT_EQ(LoadResourceString(2), "恶意程序建议删除");
  EXPECT_EQ(LoadResourceString(99), "");
}

TEST(ItemTypeNamesTest, RestoredOnceWhenTheEngineIsBuilt) {
  (void)Engine();  // the engine and its m_fix exist from load on
  EXPECT_TRUE(ItemTypeNamesRestored());
  // Restoring has to be idempotent, because the engine has already done it on load. A second pass
  // that altered the names would show in the exact text compared below.
  RestoreItemTypeNames();  // a second restore must not scramble them again
  for (uint32_t type = 0; type < kItemTypeCount; ++type) {
    std::string name = ItemTypeName(type);
    EXPECT_FALSE(name.empty()) << type;
    EXPECT_LT(name.size(), 128u);
  }
  EXPECT_STREQ(ItemTypeName(219), "快捷方式链接参数");
  EXPECT_STREQ(ItemTypeName(221), "");
}

}  // namespace
}  // namespace talvor
