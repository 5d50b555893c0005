// Removal of a plug-in: its registration (the helper object's key, or the
// toolbar's / search hook's value), then its server file, each change logged
// by the shared primitives.
//
// The result says what happened: a registration that is still there, or a
// file that could neither be deleted nor scheduled for deletion at the next
// boot, makes the removal fail, so the host keeps the item and can try again.
#include <string>

#include "engine/hijack_record.h"
#include "platform/platform.h"
#include "scanners/browser/plugins/clsid_module.h"
#include "system/paths.h"
#include "system/registry.h"
#include "system/repair.h"

namespace talvor {

namespace {

bool ValueExists(platform::RootKey root, const std::string& keyPath, const std::string& name) {
  auto& registry = platform::Get().Registry();
  platform::KeyHandle key = 0;
  if (registry.OpenKey(root, keyPath, platform::kKeyRead, &key) != platform::kErrorSuccess) return false;
  uint32_t type = 0;
  std::string data;
  const bool found = registry.QueryValue(key, name, &type, &data) == platform::kErrorSuccess;
  registry.CloseKey(key);
  return found;
}

// Deletes the server file. True when it is gone, waits for its deletion at
// the next boot, or is one that is kept on purpose (a protected system file,
// no file at all).
bool RemoveServerFile(const std::string& path) {
  // RemoveFile gives 0 when it deleted the file now and when it refused a
  // missing or protected one, 2 when it scheduled it, 1 when that failed.
  const int result = RemoveFile(path);
  return result == 0 || result == kBootScheduled;
}

}  // namespace

int CClsidModule::Remove(HIJACK_INFO* item, uint32_t* claimed) {
  if (!item || !IsClsidGroup(item->group)) return 0;
  const std::string keyPath = Text(item->keyPath);
  const std::string classId = Text(item->clsid);
  const platform::RootKey root = item->rootKey;
  if (keyPath.empty() || classId.empty() || root == 0) return 0;
  if (claimed) *claimed = 1;

  bool registrationGone = false;
  bool keepFile = false;
  if (item->group == kGroupHelperObject) {
    registrationGone = DeleteKey(root, keyPath) || !KeyExists(root, keyPath);
  } else {
    registrationGone = DeleteValue(root, keyPath, classId) || !ValueExists(root, keyPath, classId);
    keepFile = EqualsNoCase(classId, kSuiteKeptFileClassId);
  }
  // Both steps run whatever the first one gave: a malicious file is worth
  // deleting even where its registration resists.
  const bool fileDone = keepFile || RemoveServerFile(Text(item->filePath));
  return registrationGone && fileDone ? 1 : 0;
}

}  // namespace talvor
