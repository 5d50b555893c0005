// Disable, enable and delete of startup entries through the disabled store.
//
// A registry entry is moved with the bytes it has in the registry (not the
// record's copy, which the scan cuts to the value buffer), so that enabling
// gives back the very value that was disabled. Each operation succeeds only
// when the entry really moved; a step that fails undoes the steps before it,
// so an entry is never lost between its place and the store, and never left
// in both.
#include <string>

#include "engine/hijack_record.h"
#include "platform/platform.h"
#include "scanners/startup/run_module.h"
#include "scanners/startup/run_store.h"
#include "system/paths.h"
#include "system/registry.h"
#include "system/repair.h"

namespace talvor {

using namespace platform;

namespace {

// The claiming rule shared by the three operations.
bool Claim(HIJACK_INFO* item, uint32_t* claimed) {
  if (!item || item->group != kRunGroup) return false;
  if (claimed) *claimed = 1;
  return true;
}

// Reads a value's stored bytes; false when the key or the value is missing.
bool QueryStored(RootKey root, const std::string& keyPath, const std::string& name, uint32_t* type,
                 std::string* bytes) {
  auto& registry = Get().Registry();
  KeyHandle key = 0;
  if (registry.OpenKey(root, keyPath, kKeyRead, &key) != kErrorSuccess) return false;
  const bool found = registry.QueryValue(key, name, type, bytes) == kErrorSuccess;
  registry.CloseKey(key);
  return found;
}

bool ValueExists(RootKey root, const std::string& keyPath, const std::string& name) {
  uint32_t type = 0;
  std::string bytes;
  return QueryStored(root, keyPath, name, &type, &bytes);
}

// Runs a write of a Run key or its store; after access denied, grants the
// current user access and runs it once more, as the logged registry changes
// do. The grant goes to the key itself, or, for a store key not made yet, to
// its Run key, whose grant the store then inherits.
template <typename Write>
long WithAccessRetry(RootKey root, const std::string& keyPath, Write write) {
  const long rc = write();
  if (rc != kErrorAccessDenied) return rc;
  std::string granted = keyPath;
  if (!KeyExists(root, keyPath)) {
    const size_t slash = FindLastChar(keyPath, '\\');
    if (slash == std::string::npos) return rc;
    granted = keyPath.substr(0, slash);
  }
  return GrantKeyAccess(root, granted) ? write() : rc;
}

// SHSetValueA: creates the key when needed.
bool StoreValue(RootKey root, const std::string& keyPath, const std::string& name, uint32_t type,
                const std::string& bytes) {
  auto& registry = Get().Registry();
  return WithAccessRetry(root, keyPath, [&]() -> long {
           KeyHandle key = 0;
           bool created = false;
           long rc = registry.CreateKey(root, keyPath, &key, &created);
           if (rc != kErrorSuccess) return rc;
           rc = registry.SetValue(key, name, type, bytes);
           registry.CloseKey(key);
           return rc;
         }) == kErrorSuccess;
}

// SHDeleteValueA, not logged: the store's own bookkeeping.
bool RemoveValueQuietly(RootKey root, const std::string& keyPath, const std::string& name) {
  auto& registry = Get().Registry();
  return WithAccessRetry(root, keyPath, [&]() -> long {
           KeyHandle key = 0;
           long rc = registry.OpenKey(root, keyPath, kKeyReadWrite, &key);
           if (rc != kErrorSuccess) return rc;
           rc = registry.DeleteValue(key, name);
           registry.CloseKey(key);
           return rc;
         }) == kErrorSuccess;
}

// Deletes the store key (logged) once it holds neither values nor subkeys.
void DropEmptyStoreKey(RootKey root, const std::string& storePath) {
  auto& registry = Get().Registry();
  KeyHandle key = 0;
  if (registry.OpenKey(root, storePath, kKeyRead, &key) != kErrorSuccess) return;
  std::string name, data, subkey;
  uint32_t type = 0;
  const bool empty = registry.EnumValue(key, 0, &name, &type, &data) != kErrorSuccess &&
                     registry.EnumKey(key, 0, &subkey) != kErrorSuccess;
  registry.CloseKey(key);
  if (empty) DeleteKey(root, storePath);
}

// The stored bytes of a text without its "rem " mark.
std::string WithoutRem(const std::string& bytes) {
  return StartsWithNoCase(bytes, "rem ") ? bytes.substr(4) : bytes;
}

// The name part of a Startup file's path: from its last backslash on.
bool NamePart(const std::string& path, std::string* part) {
  const size_t slash = FindLastChar(path, '\\');
  if (slash == std::string::npos) return false;
  *part = path.substr(slash);
  return true;
}

}  // namespace

int CRunModule::Remove(HIJACK_INFO* item, uint32_t* claimed) {
  if (!Claim(item, claimed)) return 0;
  if (item->kind == kRunKindFile) return DisableFile(item);
  if (item->kind == kRunKindRegistry) return DisableValue(item);
  return 0;
}

int CRunModule::Enable(HIJACK_INFO* item, uint32_t* claimed) {
  if (!Claim(item, claimed)) return 0;
  if (item->kind == kRunKindFile) return EnableFile(item);
  if (item->kind == kRunKindRegistry) return EnableValue(item);
  return 0;
}

int CRunModule::Delete(HIJACK_INFO* item, uint32_t* claimed) {
  if (!Claim(item, claimed)) return 0;
  if (item->kind == kRunKindFile) return DeleteFile(item);
  if (item->kind == kRunKindRegistry) return DeleteValue(item);
  return 0;
}

int CRunModule::DisableValue(HIJACK_INFO* item) {
  const RootKey root = item->rootKey;
  const std::string keyPath = Text(item->keyPath);
  const std::string storePath = Text(item->backupPath);
  const std::string name = Text(item->name);
  if (keyPath.empty() || storePath.empty()) return 0;
  RegistryBatch batch;
  uint32_t type = 0;
  std::string bytes;
  // An entry that is no longer in its Run key has nothing to disable.
  if (!QueryStored(root, keyPath, name, &type, &bytes)) return 0;
  const bool storeExisted = KeyExists(root, storePath);
  // An entry disabled earlier under the same name is replaced; when the
  // disable fails it must come back, not vanish with the undo.
  uint32_t earlierType = 0;
  std::string earlier;
  const bool hadEarlier = QueryStored(root, storePath, name, &earlierType, &earlier);
  if (!StoreValue(root, storePath, name, type, "rem " + bytes)) return 0;
  if (!talvor::DeleteValue(root, keyPath, name)) {
    if (hadEarlier) {
      StoreValue(root, storePath, name, earlierType, earlier);
    } else {
      RemoveValueQuietly(root, storePath, name);
      if (!storeExisted) DropEmptyStoreKey(root, storePath);
    }
    return 0;
  }
  if (!batch.Commit()) return 0;
  item->ticked = 0;
  return 1;
}

int CRunModule::EnableValue(HIJACK_INFO* item) {
  const RootKey root = item->rootKey;
  const std::string keyPath = Text(item->keyPath);
  const std::string storePath = Text(item->backupPath);
  const std::string name = Text(item->name);
  if (keyPath.empty() || storePath.empty()) return 0;
  RegistryBatch batch;
  uint32_t type = item->number2;
  std::string stored;
  std::string bytes;
  const bool inStore = QueryStored(root, storePath, name, &type, &stored);
  uint32_t activeType = 0;
  std::string active;
  const bool wasActive = QueryStored(root, keyPath, name, &activeType, &active);
  if (inStore) {
    bytes = WithoutRem(stored);
  } else if (wasActive) {
    // Nothing to move back, and the Run key holds the value whole: the
    // record's copy (cut, or expanded, by the scan) must not replace it.
    item->ticked = 1;
    return 1;
  } else {
    // The store lost its copy: the record still knows the entry.
    bytes = std::string(Text(item->data)) + '\0';
    type = item->number2;
  }
  if (!StoreValue(root, keyPath, name, type, bytes)) return 0;
  if (inStore && !RemoveValueQuietly(root, storePath, name)) {
    // Undo: the Run key gets back what it held before, if anything.
    if (wasActive)
      StoreValue(root, keyPath, name, activeType, active);
    else
      RemoveValueQuietly(root, keyPath, name);
    return 0;
  }
  DropEmptyStoreKey(root, storePath);
  if (!batch.Commit()) return 0;
  item->ticked = 1;
  return 1;
}

int CRunModule::DeleteValue(HIJACK_INFO* item) {
  const RootKey root = item->rootKey;
  const std::string keyPath = Text(item->keyPath);
  const std::string storePath = Text(item->backupPath);
  const std::string name = Text(item->name);
  if (keyPath.empty() || storePath.empty()) return 0;
  if (ValueExists(root, storePath, name)) talvor::DeleteValue(root, storePath, name);
  if (ValueExists(root, keyPath, name)) talvor::DeleteValue(root, keyPath, name);
  DropEmptyStoreKey(root, storePath);
  return !ValueExists(root, storePath, name) && !ValueExists(root, keyPath, name);
}

int CRunModule::DisableFile(HIJACK_INFO* item) {
  const std::string path = Text(item->keyPath);
  std::string namePart, store;
  if (!NamePart(path, &namePart) || !FileExists(path)) return 0;
  if (!MakeFileStore(Text(item->backupPath), &store)) return 0;
  const std::string copy = store + namePart;
  auto& files = Get().Files();
  if (files.CopyFile(path, copy, true) != kErrorSuccess) return 0;
  const int deleted = DeleteFileOrBoot(path, false);
  if (deleted != 0 && deleted != kBootScheduled) {
    files.DeleteFile(copy);  // the entry stays where it was, and only there
    return 0;
  }
  item->ticked = 0;
  // The record now describes the disabled entry, as a listing of the store would.
  SetText(item->backupPath, copy);
  return 1;
}

int CRunModule::EnableFile(HIJACK_INFO* item) {
  const std::string path = Text(item->keyPath);
  const std::string copy = Text(item->backupPath);
  auto& files = Get().Files();
  if (path.empty() || copy.empty()) return 0;
  if (files.CopyFile(copy, path, true) != kErrorSuccess) return 0;
  if (!RemoveFromStore(copy)) {
    files.DeleteFile(path);  // the entry stays disabled, and only there
    return 0;
  }
  item->ticked = 1;
  SetText(item->backupPath, AppDataOfStoreFile(copy));
  return 1;
}

int CRunModule::DeleteFile(HIJACK_INFO* item) {
  const std::string path = Text(item->keyPath);
  const std::string copy = Text(item->backupPath);
  if (path.size() <= 4 || copy.size() <= 4) return 0;
  bool done = true;
  if (item->ticked == 0) {
    done = RemoveFromStore(copy);
  } else if (FileExists(copy)) {
    const int deleted = DeleteFileOrBoot(copy, false);
    done = deleted == 0 || deleted == kBootScheduled;
  }
  if (FileExists(path)) {
    const int deleted = DeleteFileOrBoot(path, false);
    done = done && (deleted == 0 || deleted == kBootScheduled);
  }
  return done ? 1 : 0;
}

}  // namespace talvor
