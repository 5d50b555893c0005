// Short reads through the registry interface for the offline tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/registry.h"

namespace offline_test {

using talvor::platform::IRegistry;
using talvor::platform::KeyHandle;

// False when either the key or the value cannot be read. The type is written whenever the key
// opened, even if the query failed, and left untouched when it did not.
inline bool ReadValue(IRegistry& reg, KeyHandle root, const std::string& path,
                      const std::string& name, std::string* data, uint32_t* type = nullptr) {
  KeyHandle key = 0;
  if (reg.OpenKey(root, path, talvor::platform::kKeyRead, &key) != 0) return false;
  uint32_t t = 0;
  long rc = reg.QueryValue(key, name, &t, data);
  reg.CloseKey(key);
  if (type) *type = t;
  return rc == 0;
}

struct ValueEntry {
  std::string name;
  uint32_t type;
  std::string data;
};

// Counts up from index 0 until EnumValue returns anything but 0. A missing key gives the same
// empty list as a key without values; KeyExists tells them apart.
inline std::vector<ValueEntry> Values(IRegistry& reg, KeyHandle root, const std::string& path) {
  std::vector<ValueEntry> values;
  KeyHandle key = 0;
  if (reg.OpenKey(root, path, talvor::platform::kKeyRead, &key) != 0) return values;
  ValueEntry entry;
  for (uint32_t i = 0; reg.EnumValue(key, i, &entry.name, &entry.type, &entry.data) == 0; ++i)
    values.push_back(entry);
  reg.CloseKey(key);
  return values;
}

// Works like Values, with the same empty result for a key that does not open.
inline std::vector<std::string> Subkeys(IRegistry& reg, KeyHandle root, const std::string& path) {
  std::vector<std::string> names;
  KeyHandle key = 0;
  if (reg.OpenKey(root, path, talvor::platform::kKeyRead, &key) != 0) return names;
  std::string name;
  for (uint32_t i = 0; reg.EnumKey(key, i, &name) == 0; ++i) names.push_back(name);
  reg.CloseKey(key);
  return names;
}

inline bool KeyExists(IRegistry& reg, KeyHandle root, const std::string& path) {
  KeyHandle key = 0;
  if (reg.OpenKey(root, path, talvor::platform::kKeyRead, &key) != 0) return false;
  reg.CloseKey(key);
  return true;
}

// Cuts registry data at its first zero byte, so "abc\0def\0" gives "abc"; data without one comes
// back whole.
inline std::string Text(const std::string& data) {
  size_t nul = data.find('\0');
  return nul == std::string::npos ? data : data.substr(0, nul);
}

}  // namespace offline_test
