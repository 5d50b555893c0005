// The registry as the engine sees it: Win32-shaped, handle based, 8-bit ANSI text.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32_types.h"

namespace talvor::platform {

// An open key. The predefined roots (kHkeyLocalMachine ...) are valid handles
// that never need closing; 0 is "no key".
using KeyHandle = uintptr_t;

class IRegistry {
 public:
  virtual ~IRegistry() = default;

  // RegOpenKeyExA: opens `subkey` below `parent` (an empty subkey reopens the parent).
  virtual long OpenKey(KeyHandle parent, const std::string& subkey, uint32_t access,
                       KeyHandle* out) = 0;
  // RegCreateKeyExA: opens or creates every missing component of `subkey`.
  virtual long CreateKey(KeyHandle parent, const std::string& subkey, KeyHandle* out,
                         bool* created) = 0;
  virtual void CloseKey(KeyHandle key) = 0;

  // RegEnumKeyA: the index-th subkey name; kErrorNoMoreItems past the end.
  virtual long EnumKey(KeyHandle key, uint32_t index, std::string* name) = 0;
  // RegEnumValueA without buffer limits: name, type and the raw stored bytes of
  // the index-th value. Text values hold their bytes as stored (ANSI, with the
  // terminating NUL when the writer stored one). kErrorNoMoreItems past the end.
  virtual long EnumValue(KeyHandle key, uint32_t index, std::string* name, uint32_t* type,
                         std::string* data) = 0;
  // RegQueryValueExA without buffer limits; an empty name is the default value.
  virtual long QueryValue(KeyHandle key, const std::string& name, uint32_t* type,
                          std::string* data) = 0;
  // RegSetValueExA: stores `data` as given (callers include a text's NUL when they want one).
  virtual long SetValue(KeyHandle key, const std::string& name, uint32_t type,
                        const std::string& data) = 0;
  virtual long DeleteValue(KeyHandle key, const std::string& name) = 0;
  // SHDeleteKeyA: deletes `subkey` below `parent` with all its subkeys.
  virtual long DeleteKeyTree(KeyHandle parent, const std::string& subkey) = 0;

  // Gives the current user full access to the key (and its subkeys): removes
  // explicit deny entries and adds an inherited grant. 1 on success.
  virtual int GrantAccess(RootKey root, const std::string& path) = 0;

  // RegQueryInfoKeyA's last-write time of an open key (FILETIME, UTC).
  // kErrorCallNotImplemented where the machine keeps no such time.
  virtual long QueryKeyLastWrite(KeyHandle key, uint64_t* fileTime) {
    return kErrorCallNotImplemented;
  }
  // The host path (engine text) of the hive file that holds an open key, on
  // machines whose registry lives in hive files seen from another system.
  // kErrorCallNotImplemented where there is no such file.
  virtual long QueryKeyHiveFile(KeyHandle key, std::string* hostPath) {
    return kErrorCallNotImplemented;
  }
  // A batch makes the changes between BeginBatch and CommitBatch one change:
  // a backend that can (a registry kept in files) holds them and writes them
  // together at CommitBatch, so that a failure or a killed process leaves
  // none of them written; reads inside the batch see them. CommitBatch
  // returns the error of a commit that failed, every change of the batch then
  // undone. AbortBatch undoes every change of the open batch. Batches nest;
  // the outermost one commits. The live Windows registry applies each change
  // at once (the defaults), so callers still undo failed steps themselves.
  virtual void BeginBatch() {}
  virtual long CommitBatch() { return 0; }
  virtual void AbortBatch() {}
};

}  // namespace talvor::platform
