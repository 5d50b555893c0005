// Conversions between the engine's GBK text, UTF-16 and UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"

namespace talvor::platform {
namespace {

TEST(CodepageTest, ChineseTextRoundTrips) {
  const std::string gbk = "启动项（RUN）";  // compiled to GBK
  const std::string utf8 = u8"启动项（RUN）";
  EXPECT_EQ(GbkToUtf8(gbk), utf8);
  EXPECT_EQ(Utf8ToGbk(utf8), gbk);
  EXPECT_EQ(GbkToUtf16(gbk), u"启动项（RUN）");
  EXPECT_EQ(Utf16ToGbk(u"启动项（RUN）"), gbk);
  // Repeated use of the same converters keeps giving the same answer.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(GbkToUtf8(gbk + "x"), utf8 + "x");
}

TEST(CodepageTest, UnconvertibleInputIsReplacedNotDropped) {
  EXPECT_EQ(GbkToUtf8(""), "");
  EXPECT_EQ(Utf8ToGbk("a\xFF" "b"), "a?b");
  EXPECT_EQ(Utf16ToGbk(u"a\u0E01b"), "a?b") << "Thai has no GBK form";
  EXPECT_EQ(GbkToUtf8("a\x81"), "a?") << "a lead byte without its trail byte";
  EXPECT_EQ(Utf16ToGbk(std::u16string(1, u'\xD800') + u"z"), "?z") << "a lone surrogate";
}

}  // namespace
}  // namespace talvor::platform
