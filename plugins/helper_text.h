// Small text tools of the helper libraries: UTF-8 to UTF-16, bounded UTF-16
// fields, MD5 of bytes as hex, data-file lines.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace talvor::plugins {

// Invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);

// The text of a UTF-16 field of `capacity` characters, up to its first NUL or
// its end.
std::u16string FieldText(const char16_t* field, size_t capacity);
// Writes `text` into a field of `capacity` characters: cut to capacity - 1,
// terminated, the rest of the field zeroed.
void PutField(char16_t* field, size_t capacity, const std::u16string& text);

// MD5 (RFC 1321) of `bytes` as 32 lower-case hex digits.
std::string Md5Hex(const std::string& bytes);
// True for 32 hex digits of either case.
bool IsMd5Hex(const std::string& text);
// ASCII lower case.
std::string ToLowerAscii(std::string text);

// The lines of a data file: a UTF-8 byte-order mark is skipped, CR LF and LF
// end lines, surrounding blanks are trimmed, empty lines and lines starting
// with '#' are left out. Each line comes with its 1-based number.
struct DataLine {
  size_t number;
  std::string text;
};
std::vector<DataLine> DataLines(const std::string& bytes);

}  // namespace talvor::plugins
