// The 221 item types: each a group code and a display name.
#pragma once

#include <cstdint>

namespace talvor {

constexpr uint32_t kItemTypeCount = 221;
constexpr int kItemTypeNameSize = 128;

// The group code of a type ("" for types without one, and for 221 or more).
const char* ItemTypeCode(uint32_t type);
// The display name of a type ("" for 221 or more). Valid once the names were
// restored (RestoreItemTypeNames).
const char* ItemTypeName(uint32_t type);
// The names are kept inverted (every byte complemented) until the browser-
// settings module is constructed, which restores them exactly once per process.
void RestoreItemTypeNames();
bool ItemTypeNamesRestored();

}  // namespace talvor
