// String utilities and the text-only rule transforms.
#include <gtest/gtest.h>

#include <string>

#include "system/paths.h"

namespace talvor {
namespace {

// Trim works in place. Blanks inside the text stay, and a text of nothing but blanks becomes
// empty.
TEST(Strings, TrimRemovesBlanksTabsAndLineEndsAtBothEnds) {
  std::string text = " \t\r\nabc d \r\n\t ";
  Trim(text);
  EXPECT_EQ(text, "abc d");
  std::string blank = " \t ";
  Trim(blank);
  EXPECT_EQ(blank, "");
}

// Control characters become blanks before runs are joined and the ends trimmed. That is why
// "\x01x\x7f" ends as "x" with no blank on either side.
TEST(Strings, SqueezeTurnsControlsToBlanksAndRunsToOne) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\t\tb", "a b"},
      {"  a   b  ", "a b"},
      {"\x01x\x7f", "x"},
      {"127.0.0.1\t  www.example.com\r", "127.0.0.1 www.example.com"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    Squeeze(text);
    EXPECT_EQ(text, c.out) << c.in;
  }
}

TEST(Strings, NextTokenWalksDelimitedFields) {
  const std::string text = "a,,b;c";
  std::string token;
  // The returned position is where the next call has to start. Empty fields are skipped: after "a"
  // the two commas count as one gap and "b" follows.
  size_t pos = NextToken(text, 0, ",;", &token);
  EXPECT_EQ(token, "a");
  pos = NextToken(text, pos, ",;", &token);
  EXPECT_EQ(token, "b");
  pos = NextToken(text, pos, ",;", &token);
  EXPECT_EQ(token, "c");
  // The last token still comes with a usable position; only the call after it returns npos. A loop
  // must therefore test the result before using the token.
  EXPECT_EQ(NextToken(text, pos, ",;", &token), std::string::npos);
  EXPECT_EQ(NextToken("", 0, ",", &token), std::string::npos);
}

// Characters that are not hexadecimal digits are skipped, not treated as the end: "de-AD" gives
// 0xDEAD, and the x in "0x1F" simply drops out. Text without digits gives 0, the same as a real
// zero.
TEST(Strings, HexValueIgnoresOtherCharacters) {
  EXPECT_EQ(HexValue("0x1F"), 0x1Fu);
  EXPECT_EQ(HexValue("de-AD"), 0xDEADu);
  EXPECT_EQ(HexValue("zz"), 0u);
}

TEST(Strings, DottedAddressTakesAtMostFourParts) {
  uint8_t bytes[4] = {9, 9, 9, 9};
  ASSERT_TRUE(ParseDottedAddress("192.168.1.20", bytes));
  EXPECT_EQ(bytes[0], 192);
  EXPECT_EQ(bytes[1], 168);
  EXPECT_EQ(bytes[2], 1);
  EXPECT_EQ(bytes[3], 20);
  ASSERT_TRUE(ParseDottedAddress("10.1", bytes));
  EXPECT_EQ(bytes[0], 10);
  EXPECT_EQ(bytes[1], 1);
  // This byte held 1 from the address before, so the parts that are not given are set to zero.
  EXPECT_EQ(bytes[2], 0);
  // Too many parts make the call fail, and the caller's bytes keep their values.
  uint8_t untouched[4] = {7, 7, 7, 7};
  EXPECT_FALSE(ParseDottedAddress("1.2.3.4.5", untouched));
  EXPECT_EQ(untouched[0], 7);
}

// The search continues behind each insertion. If it looked at the inserted "xx" again, replacing
// "x" would never end. The result counts the replacements, and an empty search text makes none.
TEST(Strings, ReplaceAllNoCaseGoesOnBehindTheInsertedText) {
  std::string text = "aXbxc";
  EXPECT_EQ(ReplaceAllNoCase(text, "x", "xx"), 2);
  EXPECT_EQ(text, "axxbxxc");
  std::string none = "abc";
  EXPECT_EQ(ReplaceAllNoCase(none, "", "z"), 0);
  EXPECT_EQ(none, "abc");
}

TEST(Strings, CaseRulesLeaveGbkTrailBytesAlone) {
  // "表" is B1 ED, "乃" is C4 CB; "\x81\x41" has an 'A' as trail byte.
  const std::string gbk = "\x81\x41Z";
  // 0x81 is a lead byte, so the 0x41 after it is half of a character and stays, while the Z on its
  // own becomes z.
  EXPECT_EQ(ToLower(gbk), "\x81\x41z");
  // Compared byte by byte without case, these two different characters would be equal.
  EXPECT_FALSE(EqualsNoCase("\x81\x41", "\x81\x61"));
  EXPECT_EQ(FindNoCase("C:\\Program FILES\\a", "files"), 11u);
  EXPECT_EQ(FindNoCase("abc", "d"), std::string::npos);
  EXPECT_TRUE(StartsWithNoCase("FILE://x", "file://"));
}

TEST(Strings, TruncationKeepsTheBufferRule) {
  std::string text(300, 'x');
  TruncateToBuffer(text);
  EXPECT_EQ(text.size(), 259u);
  // A size of 1 has room for the terminator alone, so the text becomes empty.
  TruncateToBuffer(text, 1);
  EXPECT_EQ(text, "");
  std::string buffer = "abc";
  // The size covers the whole buffer, not just the added text: 8 bytes hold "abc", four more
  // characters and the terminator, which leaves "42-z" of "42-zzzz".
  AppendFormat(buffer, 8, "%d-%s", 42, "zzzz");
  EXPECT_EQ(buffer, "abc42-z");
  EXPECT_EQ(FormatText(4, "%s", "abcdef"), "abc");
}

TEST(Strings, WideToAnsiNeverSplitsADoubleByteCharacter) {
  const std::u16string wide = u"a\u4E2D\u6587";  // "a中文"
  EXPECT_EQ(WideToAnsi(wide, 100), "a\xD6\xD0\xCE\xC4");
  EXPECT_EQ(WideToAnsi(wide, 3), "a");  // room for "a" and half a character only
  // The terminator counts here too: a size of 4 leaves 3 bytes, enough for "a" and one whole
  // two-byte character.
  EXPECT_EQ(WideToAnsi(wide, 4), "a\xD6\xD0");
  EXPECT_EQ(WideToAnsi(wide, 0), "");
}

// The second byte of a GBK character may be 0x5C (誠 is D5 5C, 信 is D0 C5):
// only a backslash of its own separates names.
TEST(Strings, BackslashSearchesPassOverGbkTrailBytes) {
  // Positions count bytes, so the literals have to be compiled as GBK. In the third row 誠 takes
  // bytes 3 and 4, and the separator is at 5.
  const struct {
    const char* text;
    size_t last;
    bool endsWithBackslash;
  } cases[] = {
      {"C:\\dir\\誠信.exe", 6, false},
      {"C:\\dir\\信誠", 6, false},
      {"C:\\誠\\", 5, true},
      {"\\", 0, true},
      {"誠", std::string::npos, false},
      {"", std::string::npos, false},
      {"a\xD5", std::string::npos, false},  // a lead byte at the end is a byte of its own
      {"a\xD5\\", std::string::npos, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindLastChar(c.text, '\\'), c.last) << c.text;
    EXPECT_EQ(EndsWithBackslash(c.text), c.endsWithBackslash) << c.text;
  }
  EXPECT_EQ(ModuleFolder("C:\\a\\誠信.dll"), "C:\\a\\");
}

// Number 1 cuts a path back to the argument if it starts with it, and does nothing without an
// argument. Number 5 keeps what follows the last backslash or colon. Number 6 keeps the extension,
// looking for the dot in the file name only, so "C:\a.b\c" has none. Number 7 keeps web and mail
// addresses and empties a local path. Number 9 changes nothing.
TEST(Transforms, TextOnlyTransforms) {
  const struct {
    int number;
    const char* in;
    const char* argument;
    const char* out;
  } cases[] = {
      {1, "C:\\Windows\\explorer.exe", "C:\\Windows", "C:\\Windows"},
      {1, "C:\\a", "C:\\Windows", "C:\\a"},
      {1, "C:\\Windows\\x", nullptr, "C:\\Windows\\x"},
      {5, "C:\\a\\b.exe", nullptr, "b.exe"},
      {5, "C:b.exe", nullptr, "b.exe"},
      {5, "b.exe", nullptr, "b.exe"},
      {6, "C:\\a\\b.exe", nullptr, "exe"},
      {6, "C:\\a.b\\c", nullptr, ""},
      {6, "x.tar.gz", nullptr, "gz"},
      {5, "C:\\a\\誠信.exe", nullptr, "誠信.exe"},  // 誠 is D5 5C
      {6, "C:\\a\\b.誠", nullptr, "誠"},
      {7, "HTTP://example.com", nullptr, "HTTP://example.com"},
      {7, "www.example.com", nullptr, "www.example.com"},
      {7, "mailto:a@b", nullptr, "mailto:a@b"},
      {7, "C:\\x.htm", nullptr, ""},
      {9, "unchanged", nullptr, "unchanged"},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    ApplyTransform(c.number, text, c.argument);
    EXPECT_EQ(text, c.out) << c.number << " " << c.in;
  }
}

}  // namespace
}  // namespace talvor

namespace talvor {
namespace {

TEST(NormaliseImagePath, ServiceAndDriverForms) {
  // Given without a trailing backslash; the separator is added when the folder is put in front of
  // a path.
  const std::string windows = "c:\\windows";
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"\\SystemRoot\\System32\\drivers\\x.sys", "c:\\windows\\System32\\drivers\\x.sys"},
      {"\\systemroot\\x.sys", "c:\\windows\\x.sys"},
      {"System32\\drivers\\y.sys", "c:\\windows\\System32\\drivers\\y.sys"},
      {"\\??\\C:\\Drivers\\z.sys", "C:\\Drivers\\z.sys"},
      {"C:\\WINDOWS\\system32\\svchost.exe -k netsvcs", "C:\\WINDOWS\\system32\\svchost.exe"},
      {"\"C:\\Program Files\\App\\svc.exe\" -service", "C:\\Program Files\\App\\svc.exe"},
      {"\"C:\\Program Files\\App\\svc.EXE\" run", "C:\\Program Files\\App\\svc.EXE"},
      {"C:\\app\\svc.exe/s", "C:\\app\\svc.exe"},
      {"C:\\app\\svc.exe.bak", "C:\\app\\svc.exe"},
      // Doubly quoted: the inner quotes go, no path character is lost.
      {"\"\"C:\\app\\svc.exe\"\"", "C:\\app\\svc.exe"},
      {"\"\"C:\\app\\drv.sys\"\"", "C:\\app\\drv.sys"},
  };
  for (const auto& c : cases) {
    std::string path = c.in;
    NormaliseImagePath(windows, path);
    EXPECT_EQ(path, c.out) << c.in;
  }
}

}  // namespace
}  // namespace talvor
