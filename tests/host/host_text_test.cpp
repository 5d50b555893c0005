#include "host_text.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <iconv.h>
#endif

#include <string>
#include <vector>

namespace talvor_host {
namespace {

TEST(HostText, DecodesTheEscapeOfCharactersGbkCannotHold) {
  struct Case {
    std::string gbk, utf8;
  } cases[] = {
      {"C:\\\x7F" "D55C;\x7F" "AD6D;.exe", "C:\\한국.exe"},
      {"\x7F" "1F600;", "😀"},
      {"\x7F" "007F;", "\x7F"},
      {"\xD6\xD0\x7F" "D55C;\xCE\xC4", "中한文"},
      // Not the escape's shape: the byte stands for itself.
      {"a\x7F" "12;b", "a\x7F" "12;b"},
      {"a\x7F" "d55c;", "a\x7F" "d55c;"},
      {"a\x7F", "a\x7F"},
      {"\x7F" "1234567;", "\x7F" "1234567;"},
      {"\x7F" "D800;", "\x7F" "D800;"},
  };
  for (const Case& c : cases) EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8) << c.utf8;
}

#if !defined(_WIN32)
// The whole text through iconv at once, a byte it cannot convert given as
// '?': what the conversion must give however it splits the text.
std::string WholeTextThroughIconv(const std::string& gbk) {
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return gbk;
  std::string out;
  char* in = const_cast<char*>(gbk.data());
  size_t inLeft = gbk.size();
  while (inLeft > 0) {
    char chunk[4096];
    char* outPtr = chunk;
    size_t outLeft = sizeof chunk;
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(chunk, sizeof chunk - outLeft);
    if (rc == static_cast<size_t>(-1) && outLeft == sizeof chunk) {
      out += '?';
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  return out;
}

TEST(HostText, GbkConvertsAsTheWholeTextWouldWhereverItsAsciiLies) {
  std::vector<std::string> texts = {
      "\xCE\xC4\xBC\xFE\xC2\xB7\xBE\xB6: C:\\Program Files\\a.exe",  // a label, then a path
      "\xB0\x41 A",        // a trail byte in the ASCII range
      "\x80\xB0\x41",      // a byte no character starts with, then a pair
      "\x81\x20\x21",      // a lead byte whose trail is no trail
      "ab\xD6",            // a lead byte at the end
      "\xFF\xFF\xD6\xD0",  // bytes that are no GBK, then a character
      "\xD6\xD0" "a" "\xCE\xC4" "bc\xD6\xD0",
  };
  // And byte strings of every kind (no 0x7F, which starts an escape).
  uint32_t state = 12345;
  for (int t = 0; t < 2000; ++t) {
    std::string text;
    const int length = static_cast<int>(state % 24);
    for (int i = 0; i < length; ++i) {
      state = state * 1103515245u + 12345u;
      unsigned char c = static_cast<unsigned char>(state >> 16);
      if (c == 0x7F || c == 0) c = (state >> 8) & 1 ? 'a' : 0xB0;
      if ((state >> 24) % 3 == 0) c = static_cast<unsigned char>(0x20 + (state >> 9) % 0x5F);
      if (c == 0x7F) c = 'z';
      text += static_cast<char>(c);
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    // Twice: the second answer may come from what the first one kept.
    EXPECT_EQ(GbkToUtf8(text), WholeTextThroughIconv(text));
    EXPECT_EQ(GbkToUtf8(text), WholeTextThroughIconv(text));
  }
}
#endif

TEST(HostText, TextsConvertedAgainGiveTheirOwnForm) {
  // More distinct texts than are kept, each asked for twice in turn, and
  // the first again at the end: every answer is that text's own.
  std::vector<std::string> utf8;
  for (int i = 0; i < 3000; ++i) utf8.push_back("中" + std::to_string(i) + (i % 2 ? "文" : "한"));
  for (int round = 0; round < 2; ++round)
    for (const std::string& text : utf8) ASSERT_EQ(GbkToUtf8(Utf8ToGbk(text)), text);
  EXPECT_EQ(GbkToUtf8(Utf8ToGbk(utf8.front())), utf8.front());
}

TEST(HostText, EncodesWhatGbkCannotHoldSoTypedNamesMatch) {
  EXPECT_EQ(Utf8ToGbk("앱"), "\x7F" "C571;");
  EXPECT_EQ(Utf8ToGbk("中文"), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(Utf8ToGbk("\x7F"), "\x7F" "007F;");
  EXPECT_EQ(Utf8ToGbk("😀"), "\x7F" "1F600;");
  for (const std::string text : {"C:\\Program Files\\한국어\\app.exe", "中文 앱 ??? 😀 \x7F end"})
    EXPECT_EQ(GbkToUtf8(Utf8ToGbk(text)), text);
  // Two names that differ stay different.
  EXPECT_NE(Utf8ToGbk("앱"), Utf8ToGbk("???"));
}

TEST(HostText, ShowsControlCharactersEscaped) {
  EXPECT_EQ(DisplayText("name\nO4 - fake"), "name\\x0AO4 - fake");
  EXPECT_EQ(DisplayText("\x1B[2J\r\t\x7F"), "\\x1B[2J\\x0D\\x09\\x7F");
  EXPECT_EQ(DisplayText("\xC2\x9B" "31m"), "\\x9B31m");
  EXPECT_EQ(DisplayText("C:\\中文\\é.exe"), "C:\\中文\\é.exe");
  // Controls at either end and next to other text of U+0080-U+00FF.
  EXPECT_EQ(DisplayText("\x01" "a\xC2\xA0" "b\xC2\x85\xC2"), "\\x01a\xC2\xA0" "b\\x85\xC2");
  EXPECT_EQ(DisplayText("end\n"), "end\\x0A");
}

TEST(HostText, CountsWideCharactersAsTwoColumns) {
  EXPECT_EQ(DisplayWidth("abc"), 3u);
  EXPECT_EQ(DisplayWidth("高危险"), 6u);
  EXPECT_EQ(DisplayWidth("한a"), 3u);
}

}  // namespace
}  // namespace talvor_host
