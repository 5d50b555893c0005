/*
 * Holds the process-wide file access pointer that SetHelperFiles swaps and HelperFiles reads,
 * beside text conversions that keep no state. FieldText and PutField read and write the same kind
 * of fixed-size UTF-16 field. DataLines cuts raw bytes into numbered lines without decoding them,
 * so text beyond ASCII stays UTF-8 until a caller passes it to Utf8ToUtf16.
 */
#include "plugins/helper_text.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "library/md5.h"
#include "plugins/helper_files.h"

namespace talvor::plugins {

namespace {
std::atomic<IHelperFiles*> g_files{nullptr};
}  // namespace

IHelperFiles* HelperFiles() { return g_files.load(); }
IHelperFiles* SetHelperFiles(IHelperFiles* files) { return g_files.exchange(files); }

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  // A sequence gives no more UTF-16 units than it has bytes (four bytes become two units), so this
  // reserve is enough.
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    uint32_t cp = 0;
    size_t extra = 0;
    if (c < 0x80) {
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1F;
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F;
      extra = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07;
      extra = 3;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    size_t j = 1;
    // Stops at the first byte that is not a continuation, so j counts the bytes that belong to
    // this sequence.
    for (; j <= extra && i + j < n && (s[i + j] & 0xC0) == 0x80; ++j) cp = (cp << 6) | (s[i + j] & 0x3F);
    const bool complete = j == extra + 1;
    const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
    if (!complete || overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      // One U+FFFD stands for the whole bad sequence, and the byte that broke it is decoded
      // afresh: E2 82 41 gives U+FFFD, then "A".
      i += complete ? j : std::max<size_t>(j, 1);
      continue;
    }
    if (cp >= 0x10000) {
      // Splits into a surrogate pair: 1F600 leaves F600, whose high bits give D83D and low ten
      // bits DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += j;
  }
  return out;
}

std::u16string FieldText(const char16_t* field, size_t capacity) {
  if (!field) return std::u16string();
  size_t length = 0;
  while (length < capacity && field[length] != 0) ++length;
  return std::u16string(field, length);
}

void PutField(char16_t* field, size_t capacity, const std::u16string& text) {
  if (!field || capacity == 0) return;
  const size_t length = std::min(text.size(), capacity - 1);
  std::copy_n(text.data(), length, field);
  std::fill(field + length, field + capacity, char16_t(0));
}

std::string Md5Hex(const std::string& bytes) {
  // The engine's MD5, which runs at the speed of the fastest ones.
  uint8_t digest[16];
  Md5(bytes.data(), bytes.size(), digest);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

bool IsMd5Hex(const std::string& text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::string ToLowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::vector<DataLine> DataLines(const std::string& bytes) {
  std::vector<DataLine> lines;
  // Input shorter than three bytes compares unequal, so it starts at 0.
  size_t pos = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  size_t number = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    if (end == std::string::npos) end = bytes.size();
    // Counted before blank and '#' lines are dropped, so numbers match the file as an editor shows
    // it.
    ++number;
    std::string line = bytes.substr(pos, end - pos);
    pos = end + 1;
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    const size_t last = line.find_last_not_of(" \t\r");
    line = line.substr(first, last - first + 1);
    if (line[0] == '#') continue;
    lines.push_back({number, line});
  }
  return lines;
}

}  // namespace talvor::plugins
