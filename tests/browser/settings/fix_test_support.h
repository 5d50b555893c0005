// Shared pieces of the browser-settings tests: a module scan that owns the
// records it listed, a class registration on a machine being built, the
// report and machine lines of a record, registry and file look-ups on the
// machine in use, and the repair log. The shipped library files come through
// the startup tests' reader (ShippedFile).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/hijack_record.h"
#include "engine/item_types.h"
#include "engine/settings.h"
#include "platform/machine/machine_builder.h"
#include "platform/platform.h"
#include "scanners/browser/settings/fix_module.h"
#include "system/repair_log.h"
#include "tests/startup/run_test_support.h"

namespace talvor::testing {

// What one scan of a module listed; the records are destroyed with it.
struct FixScanResult {
  FixScanResult() = default;
  FixScanResult(const FixScanResult&) = delete;
  FixScanResult& operator=(const FixScanResult&) = delete;
  ~FixScanResult() {
    for (HIJACK_INFO* item : items) DestroyRecord(item);
  }
  // The records of an item type (by its display name and group code).
  std::vector<HIJACK_INFO*> OfType(uint32_t type) const {
    std::vector<HIJACK_INFO*> found;
    for (HIJACK_INFO* item : items)
      if (std::string(Text(item->name)) == ItemTypeName(type) && std::string(Text(item->groupCode)) == ItemTypeCode(type))
        found.push_back(item);
    return found;
  }
  std::vector<HIJACK_INFO*> OfGroup(uint32_t group) const {
    std::vector<HIJACK_INFO*> found;
    for (HIJACK_INFO* item : items)
      if (item->group == group) found.push_back(item);
    return found;
  }
  std::vector<HIJACK_INFO*> items;
  uint32_t count = 0;
};

inline void SelectiveScan(CFixModule& module, uint32_t mask, FixScanResult* out, int32_t minLevel = 1) {
  module.FixLoad(out->items, minLevel, mask, &out->count);
}

inline void FullScan(CFixModule& module, FixScanResult* out, int32_t minLevel = 1) {
  module.Load(out->items, minLevel);
}

// The repair as EngFixBrowser does it: one repair-log batch around Remove.
inline int Repair(CFixModule& module, HIJACK_INFO* item, uint32_t* claimed = nullptr) {
  uint32_t word = 0;
  RepairLog().Begin();
  const int result = module.Remove(item, claimed ? claimed : &word);
  RepairLog().End();
  return result;
}

inline std::string RepairLogText() {
  std::string bytes;
  platform::EngineFolderAccess engineFolder;
  platform::Get().Files().ReadFile(RepairLog().Path(), &bytes);
  return bytes;
}

// The stored bytes of a value; false when it is missing.
inline bool Stored(platform::RootKey root, const std::string& key, const std::string& name, std::string* bytes,
                   uint32_t* type = nullptr) {
  auto& registry = platform::Get().Registry();
  platform::KeyHandle handle = 0;
  if (registry.OpenKey(root, key, platform::kKeyRead, &handle) != 0) return false;
  uint32_t t = 0;
  const bool found = registry.QueryValue(handle, name, &t, bytes) == 0;
  registry.CloseKey(handle);
  if (type) *type = t;
  return found;
}

inline std::string StoredText(platform::RootKey root, const std::string& key, const std::string& name) {
  std::string bytes;
  if (!Stored(root, key, name, &bytes)) return "<missing>";
  return bytes.substr(0, bytes.find('\0'));
}

inline bool FileOnMachine(const std::string& path, std::string* bytes = nullptr) {
  std::string content;
  if (platform::Get().Files().ReadFile(path, &content) != 0) return false;
  if (bytes) *bytes = content;
  return true;
}

inline std::string Dword(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// The record's report line, "<none>" when the module writes none.
inline std::string ReportLine(CFixModule& module, const HIJACK_INFO* item) {
  char buffer[1024] = {};
  return module.WriteReportLine(item, buffer, sizeof buffer) ? std::string(buffer) : std::string("<none>");
}

// The record's machine line, "<none>" when the module writes none.
inline std::string MachineLine(CFixModule& module, const HIJACK_INFO* item) {
  std::string line;
  return module.WriteMachineLine(item, &line) ? line : std::string("<none>");
}

// Keeps the process-wide settings of a test from leaking into the next one.
class FixSettingsGuard {
 public:
  FixSettingsGuard() : m_saved(Settings()) {}
  ~FixSettingsGuard() { Settings() = m_saved; }

 private:
  EngineSettings m_saved;
};

}  // namespace talvor::testing
