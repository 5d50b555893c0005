// Conversions between the engine's 8-bit text (GBK, code page 936), UTF-16 and UTF-8.
// Invalid input is replaced, never dropped silently to nothing: an unconvertible
// character becomes '?'.
#pragma once

#include <string>

namespace talvor::platform {

std::u16string GbkToUtf16(const std::string& gbk);
std::string Utf16ToGbk(const std::u16string& utf16);
std::string GbkToUtf8(const std::string& gbk);
std::string Utf8ToGbk(const std::string& utf8);

}  // namespace talvor::platform
