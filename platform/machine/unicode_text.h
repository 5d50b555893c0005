// UTF-8 and UTF-16 helpers of the machine backend (file texts, host names).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace talvor::machine {

// Engine text is GBK. A character of the machine's Unicode text that GBK
// cannot hold, and U+007F itself, is written in engine text as byte 0x7F, the
// code point in upper-case hexadecimal (4 to 6 digits) and ';' (U+D55C is
// "\x7F" "D55C;"), so that names and data come back exactly as stored and
// two names that differ stay different. GBK never uses 0x7F as the second
// byte of a pair, so every 0x7F byte is a character of its own.
constexpr char kCodePointEscape = '\x7F';
void AppendCodePointEscape(uint32_t codePoint, std::string* out);
// Reads the escape at text[at]; true with the code point and the escape's
// length in bytes when the bytes there have exactly that shape. Any other
// 0x7F byte is the character U+007F.
bool ParseCodePointEscape(const std::string& text, size_t at, uint32_t* codePoint,
                          size_t* length);

// The first `c` at or after `from` that is not inside an escape (an escape
// ends in ';', which must not split a list of paths); npos when none.
size_t FindOutsideEscapes(const std::string& text, char c, size_t from = 0);

// One UTF-8 sequence at text[*at]: true with the code point and *at moved
// behind it; false (and *at unchanged) when it is malformed.
bool NextUtf8CodePoint(const std::string& text, size_t* at, uint32_t* codePoint);
void AppendUtf8CodePoint(uint32_t codePoint, std::string* out);

bool IsValidUtf8(const std::string& text);
// Invalid units become U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);
std::u16string Utf8ToUtf16(const std::string& text);
// Little-endian byte forms; an odd trailing byte is ignored.
std::u16string Utf16LeBytesToText(const std::string& bytes);
std::string Utf16TextToLeBytes(const std::u16string& text);

// True when every byte is below 0x7F: the same characters in GBK and UTF-8
// (0x7F starts the engine's escape of characters GBK cannot hold).
bool IsPlainAscii(const std::string& text);
// ASCII-only case folding, as Windows compares names of the engine's world
// (GBK has no letter case beyond ASCII; trail bytes of double-byte characters
// are never letters below 0x80 that fold differently in either direction).
std::string LowerAscii(std::string text);
std::string UpperAscii(std::string text);
bool EqualsNoCase(const std::string& a, const std::string& b);

}  // namespace talvor::machine
