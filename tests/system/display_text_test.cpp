// Text from the machine shown in one report or log line.
#include "system/display_text.h"

#include <gtest/gtest.h>

#include <string>

namespace talvor {
namespace {

TEST(DisplayText, EscapesControlCharactersAndShowsCodePoints) {
  const struct {
    std::string text;
    const char* shown;
  } cases[] = {
      {"plain C:\\a b.exe", "plain C:\\a b.exe"},
      {"two\r\nlines", "two\\x0D\\x0Alines"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\t\x1F\x7F", "\\x09\\x1F\\x7F"},
      {"\x7F" "D55C;", "\\u{D55C}"},
      {"a\x7F" "1F600;b", "a\\u{1F600}b"},
      {"\x7F" "007F;", "\\u{007F}"},
      // Not the escape's shape: too few or too many digits, lower case, no ';'.
      {"\x7F" "D55;", "\\x7FD55;"},
      {"\x7F" "1234567;", "\\x7F1234567;"},
      {"\x7F" "d55c;", "\\x7Fd55c;"},
      {"\x7F" "D55C", "\\x7FD55C"},
      // GBK text passes unchanged ("中文").
      {"\xD6\xD0\xCE\xC4", "\xD6\xD0\xCE\xC4"},
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayText(c.text), c.shown) << c.shown;
}

TEST(DisplayText, HostTextKeepsTheCodePointEscape) {
  EXPECT_EQ(EscapeControls("a\nb\x7F" "D55C;"), "a\\x0Ab\x7F" "D55C;");
  EXPECT_EQ(EscapeControls("\x7F" "12;"), "\\x7F12;");
}

}  // namespace
}  // namespace talvor
