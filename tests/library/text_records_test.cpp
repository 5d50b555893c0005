/*
 * Checks how a table's text is split into records and fields, mostly through bodies with one
 * syntax quirk each. Parse returns copied strings, while the second test takes views into the
 * caller's buffer and a visitor that can end the walk early.
 */
#include "library/text_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvor {
namespace {

using Records = std::vector<std::vector<std::string>>;

Records Parse(const std::string& body) { return ParseTextRecords(body.data(), body.size()); }

TEST(TextRecords, FollowTheRecordSyntax) {
  struct Case {
    const char* name;
    std::string body;
    Records expected;
  };
  // In {a}xyb}zwc} the first character is skipped, a ends at its brace, x and y are skipped, b
  // ends at the next brace, and z and w are skipped before c. In {a}xy nothing follows the two
  // skipped characters, which gives an empty field.
  const Case cases[] = {
      {"record then trailing comment", "{a},{b}\r\n;x", {{"a", "b"}}},
      {"empty field is present", "{a},{},{c}", {{"a", "", "c"}}},
      {"empty and comment records skipped", "\r\n;c1\r\n{a}\r\n\r\n;c2\r\n{b}\r\n", {{"a"}, {"b"}}},
      {"first character is the brace whatever it is", "[a},{b}", {{"a", "b"}}},
      {"two characters skipped between fields", "{a}xyb}zwc}", {{"a", "b", "c"}}},
      {"one character after the last brace ends", "{a},{b}x", {{"a", "b"}}},
      {"two characters after a brace start a field", "{a}xy", {{"a", ""}}},
      {"text ends at the first NUL", std::string("{a}\r\n{b}\0{c}\r\n", 13), {{"a"}, {"b"}}},
      {"last record without CR LF", "{a}\r\n{b},{c}", {{"a"}, {"b", "c"}}},
      {"unclosed field runs to the record end", "{a},{b\r\n{c}", {{"a", "b"}, {"c"}}},
      {"a lone LF does not separate records", "{a}\n{b}", {{"a", "b"}}},
      {"GBK text kept byte for byte", "{资源管理器},{0}", {{"资源管理器", "0"}}},
      {"only comments", ";one\r\n;two", {}},
      {"empty body", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.body), c.expected) << c.name;
}

TEST(TextRecords, ViewsPointIntoTheBodyAndVisitingCanStop) {
  std::string body = "{n1},{p1}\r\n{n2},{p2}\r\n{n3},{p3}\r\n";
  auto views = ParseTextRecordViews(body.data(), body.size());
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[1][1], "p2");
  // Equal addresses show that nothing was copied, so the body must outlive its views.
  EXPECT_EQ(views[1][1].data(), body.data() + body.find("p2"));

  int seen = 0;
  ForEachTextRecord(body.data(), body.size(), [&](const TextRecordView& fields) {
    ++seen;
    // Returning false at n2 ends the walk, so n3 is not visited.
    return fields[0] != "n2";
  });
  EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace talvor
