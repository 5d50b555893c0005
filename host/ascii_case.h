// Comparing names as Windows and HTTP do: ASCII letters without regard to
// case, every other byte as it is (GBK and UTF-8 bytes never fold).
#pragma once

#include <string>

namespace talvor_host {

inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool EqualsAsciiNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

}  // namespace talvor_host
