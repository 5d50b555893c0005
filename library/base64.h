// Base64 with the standard alphabet (A-Z a-z 0-9 + /) and '=' padding.
#pragma once

#include <cstddef>
#include <string>

namespace talvor {

std::string Base64Encode(const void* data, size_t size);
inline std::string Base64Encode(const std::string& bytes) {
  return Base64Encode(bytes.data(), bytes.size());
}
// Decodes `text`; blanks, tabs, CR and LF are ignored. False (and `out`
// untouched) on any other character outside the alphabet, on misplaced
// padding, or on a length that does not end on a whole group.
bool Base64Decode(const std::string& text, std::string* out);

}  // namespace talvor
