// Shared pieces of the startup tests: Run-key paths, a LibRun.dat maker, the
// settings guard and a scan that owns what it found.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/hijack_record.h"
#include "engine/settings.h"
#include "library/lib_container.h"
#include "platform/machine/machine_builder.h"
#include "platform/platform.h"
#include "scanners/startup/run_module.h"

namespace talvor::testing {

inline const std::string kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline const std::string kRunOnceKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
inline const std::string kPoliciesRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\policies\\Explorer\\Run";
inline const std::string kUserStartup = "C:\\Documents and Settings\\Administrator\\Start Menu\\Programs\\Startup";
inline const std::string kCommonStartup = "C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\Startup";
inline const std::string kUserAppData = "C:\\Documents and Settings\\Administrator\\Application Data";
inline const std::string kCommonAppData = "C:\\Documents and Settings\\All Users\\Application Data";
inline const std::string kUserStore = kUserAppData + "\\Ardent\\KovoDisabled";

// A LibRun.dat image holding `body` (records separated by CR LF).
inline std::string LibRunImage(const std::string& body) {
  const uint8_t header[16] = {0xE3, 0x24};
  return SealContainer(header, body, Coding::kDes, LibraryDesKey());
}

// Bytes of a file of the repository.
inline std::string SourceFile(const std::string& relative) {
  std::ifstream in(std::string(TALVOR_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A small PE image with a version resource: the demo machine's CTF loader
// (Microsoft Corporation, "CTF Loader", 5.1.2600.5512).
inline std::string VersionedPe() { return SourceFile("examples/demo-xp/drive_c/WINDOWS/system32/ctfmon.exe"); }

// Keeps the process-wide settings of a test from leaking into the next one.
class SettingsGuard {
 public:
  SettingsGuard() : m_saved(Settings()) {}
  ~SettingsGuard() { Settings() = m_saved; }

 private:
  EngineSettings m_saved;
};

// Records found by a scan; destroyed with the object.
class ScanResult {
 public:
  ScanResult() = default;
  ScanResult(const ScanResult&) = delete;
  ScanResult& operator=(const ScanResult&) = delete;
  ScanResult(ScanResult&& other) noexcept : items(std::move(other.items)) { other.items.clear(); }
  ScanResult& operator=(ScanResult&& other) noexcept {
    if (this != &other) {
      Clear();
      items = std::move(other.items);
      other.items.clear();
    }
    return *this;
  }
  ~ScanResult() { Clear(); }
  void Clear() {
    for (HIJACK_INFO* item : items) DestroyRecord(item);
    items.clear();
  }
  // The first record with the name, or null.
  HIJACK_INFO* Find(const std::string& name, uint32_t ticked = 2) const {
    for (HIJACK_INFO* item : items)
      if (name == Text(item->name) && (ticked == 2 || item->ticked == ticked)) return item;
    return nullptr;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (HIJACK_INFO* item : items) names.push_back(Text(item->name));
    return names;
  }
  std::vector<HIJACK_INFO*> items;
};

inline ScanResult Scan(CRunModule& module) {
  ScanResult result;
  module.Load(result.items);
  return result;
}

// The bytes a value holds on the machine in use; empty when missing.
inline bool StoredValue(platform::RootKey root, const std::string& key, const std::string& name,
                        std::string* bytes, uint32_t* type = nullptr) {
  auto& registry = platform::Get().Registry();
  platform::KeyHandle handle = 0;
  if (registry.OpenKey(root, key, platform::kKeyRead, &handle) != 0) return false;
  uint32_t t = 0;
  const bool found = registry.QueryValue(handle, name, &t, bytes) == 0;
  registry.CloseKey(handle);
  if (type) *type = t;
  return found;
}

inline bool FileThere(const std::string& path) {
  platform::FileInfo info;
  return platform::Get().Files().GetInfo(path, &info) == 0;
}

}  // namespace talvor::testing
