// UTF-8 and UTF-16 helpers of the machine backend (file texts, host names).
#pragma once

#include <string>

namespace talvor::machine {

bool IsValidUtf8(const std::string& text);
// Invalid units become U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);
std::u16string Utf8ToUtf16(const std::string& text);
// Little-endian byte forms; an odd trailing byte is ignored.
std::u16string Utf16LeBytesToText(const std::string& bytes);
std::string Utf16TextToLeBytes(const std::u16string& text);

// ASCII-only case folding, as Windows compares names of the engine's world
// (GBK has no letter case beyond ASCII; trail bytes of double-byte characters
// are never letters below 0x80 that fold differently in either direction).
std::string LowerAscii(std::string text);
std::string UpperAscii(std::string text);
bool EqualsNoCase(const std::string& a, const std::string& b);

}  // namespace talvor::machine
