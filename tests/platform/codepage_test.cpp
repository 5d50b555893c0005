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

TEST(CodepageTest, InvalidInputIsReplacedNotDropped) {
  EXPECT_EQ(GbkToUtf8(""), "");
  EXPECT_EQ(Utf8ToGbk("a\xFF" "b"), "a?b");
  EXPECT_EQ(GbkToUtf8("a\x81"), "a?") << "a lead byte without its trail byte";
  EXPECT_EQ(GbkToUtf16("\x81\x7F"), u"?\x7F") << "0x7F is never a trail byte";
}

// Characters GBK cannot hold travel as "\x7F" + upper-case hex + ';' and come
// back as themselves, through every conversion.
TEST(CodepageTest, TextWithoutGbkFormIsEscapedAndComesBack) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
    std::string gbk;
  } cases[] = {
      {u"C:\\한국어\\app.exe", u8"C:\\한국어\\app.exe", "C:\\\x7F" "D55C;\x7F" "AD6D;\x7F" "C5B4;\\app.exe"},
      {u"a\u0E01b", u8"a\u0E01b", "a\x7F" "0E01;b"},      // Thai
      {u"\U0001F600", u8"\U0001F600", "\x7F" "1F600;"},   // beyond the BMP: 5 digits
      {u"\x7F", "\x7F", "\x7F" "007F;"},                  // U+007F itself
      {u"\x7F" "D55C;", "\x7F" "D55C;", "\x7F" "007F;D55C;"},  // a stored text that looks like an escape
      {u"启动（€）", u8"启动（€）", "启动（€）"},            // GBK text stays GBK
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf16ToGbk(c.utf16), c.gbk);
    EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk);
    EXPECT_EQ(GbkToUtf16(c.gbk), c.utf16);
    EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
  }
  // A lone surrogate survives the UTF-16 round trip; UTF-8 cannot hold it.
  const std::u16string lone = std::u16string(1, u'\xD800') + u"z";
  EXPECT_EQ(Utf16ToGbk(lone), "\x7F" "D800;z");
  EXPECT_EQ(GbkToUtf16("\x7F" "D800;z"), lone);
  const std::string replaced = u8"\uFFFDz";
  EXPECT_EQ(GbkToUtf8("\x7F" "D800;z"), replaced);
}

TEST(CodepageTest, OnlyTheExactEscapeShapeIsDecoded) {
  // Lower-case digits, too few or too many digits, no ';', beyond U+10FFFF:
  // the 0x7F byte is U+007F and the rest stays text.
  for (const std::string tail : {"d55c;", "D55;", "D55C", "1234567;", "110000;", ""}) {
    EXPECT_EQ(GbkToUtf8("\x7F" + tail), "\x7F" + tail) << tail;
  }
  const std::string hangul = u8"한";  // outside the macro, which quotes its arguments as narrow text
  EXPECT_EQ(GbkToUtf8("\x7F" "00D55C;"), hangul) << "six digits";
  EXPECT_EQ(GbkToUtf8("\x7F" "0041;"), "A") << "the shape decodes even for a GBK character";
}

}  // namespace
}  // namespace talvor::platform
