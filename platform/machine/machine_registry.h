// The registry of a machine directory: every registry/*.reg file loaded in
// name order into one tree (later files override earlier ones, as importing
// them in that order would). HKEY_CLASSES_ROOT is the merged view of
// HKLM\SOFTWARE\Classes and HKCU\Software\Classes, the user's keys first.
// Changes go back into the .reg file that holds the key, atomically: a batch
// of changes (or one change outside a batch) is written at its commit, each
// touched file once, under the machine's write lock, after reading again any
// file that another process changed since it was loaded.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/machine/file_commit.h"
#include "platform/machine/machine_lock.h"
#include "platform/machine/machine_state.h"
#include "platform/machine/reg_file.h"
#include "platform/registry.h"

namespace talvor::machine {

struct RegKeyRef {
  platform::RootKey root = 0;
  std::string path;  // GBK, below the root
};

class MachineRegistry : public platform::IRegistry {
 public:
  // `registryDir` empty: a registry held in memory only (nothing persists).
  // `state` keeps the access grants; it must outlive the registry.
  MachineRegistry(std::string registryDir, MachineState* state);
  ~MachineRegistry() override;

  // Loads every *.reg file of the folder (a missing folder is an empty
  // registry). False with `*error` naming the file and line. A change that a
  // killed run left half-done is completed first, and its temporary files
  // are removed.
  bool Load(std::string* error);
  // Keys refused for writes and deletes until GrantAccess (with their subkeys).
  void SetDeniedKeys(const std::vector<RegKeyRef>& keys);

  long OpenKey(platform::KeyHandle parent, const std::string& subkey, uint32_t access,
               platform::KeyHandle* out) override;
  long CreateKey(platform::KeyHandle parent, const std::string& subkey, platform::KeyHandle* out,
                 bool* created) override;
  void CloseKey(platform::KeyHandle key) override;
  long EnumKey(platform::KeyHandle key, uint32_t index, std::string* name) override;
  long EnumValue(platform::KeyHandle key, uint32_t index, std::string* name, uint32_t* type,
                 std::string* data) override;
  long QueryValue(platform::KeyHandle key, const std::string& name, uint32_t* type,
                  std::string* data) override;
  long SetValue(platform::KeyHandle key, const std::string& name, uint32_t type,
                const std::string& data) override;
  long DeleteValue(platform::KeyHandle key, const std::string& name) override;
  long DeleteKeyTree(platform::KeyHandle parent, const std::string& subkey) override;
  int GrantAccess(platform::RootKey root, const std::string& path) override;
  void BeginBatch() override;
  long CommitBatch() override;
  void AbortBatch() override;

  // Convenience for the backend itself (boot-time moves).
  long SetValueAt(platform::RootKey root, const std::string& path, const std::string& name,
                  uint32_t type, const std::string& data);
  bool QueryValueAt(platform::RootKey root, const std::string& path, const std::string& name,
                    uint32_t* type, std::string* data);

  struct Node;

 private:
  struct ValueCopy {
    std::string name;
    uint32_t type;
    std::string data;
  };
  struct Handle {
    platform::RootKey root = 0;
    std::string path;
    // Cached merged listing of a classes-root key, valid for one generation.
    uint64_t keysGeneration = ~0ull;
    uint64_t valuesGeneration = ~0ull;
    std::vector<std::string> keys;
    std::vector<ValueCopy> values;
  };
  struct LoadedFile {
    std::string path;  // host path; empty for a file not yet written
    RegFile reg;
    FileStamp stamp;   // the file as loaded or last written
  };

  bool LoadFiles(std::string* error);
  void RebuildTree();
  // Reads the folder again when another process changed, added or removed
  // a file since it was loaded. False with `*error` when it no longer parses.
  bool Refresh(std::string* error);
  std::vector<std::string> ListRegFiles() const;
  std::string TargetPath(const LoadedFile& file) const;
  // Runs one change: inside the open batch, or as a batch of its own.
  template <typename Change>
  long Apply(Change change);
  bool ApplyFile(int index, std::string* error);
  Node* Root(platform::RootKey root);
  Node* Find(platform::RootKey root, const std::string& path);
  Node* Ensure(platform::RootKey root, const std::string& path, int file);
  bool Resolve(platform::KeyHandle key, RegKeyRef* ref);
  // A concrete key (HKCR mapped to the machine or user classes key that holds
  // it or should receive a write).
  RegKeyRef ConcreteForWrite(const RegKeyRef& ref);
  bool IsDenied(const RegKeyRef& concrete);
  bool IsTreeDenied(const RegKeyRef& concrete);
  int FileFor(Node* node);
  int AdjustForDeletions(int file, const std::string& canonical);
  int ChangesFile();
  bool SaveFile(int index, const RegFile& reg);
  void RestoreFiles(const std::vector<std::pair<int, RegFile>>& saved);
  long WriteValue(const RegKeyRef& concrete, const std::string& name, uint32_t type,
                  const std::string& data);
  long RemoveValue(const RegKeyRef& concrete, const std::string& name);
  long RemoveTree(const RegKeyRef& concrete);
  long CreatePath(const RegKeyRef& concrete, bool* created);
  void MergedKeys(Handle* h);
  void MergedValues(Handle* h);

  std::string m_dir;
  MachineState* m_state;
  std::vector<LoadedFile> m_files;
  std::map<platform::RootKey, std::unique_ptr<Node>> m_roots;
  std::vector<RegKeyRef> m_denied;  // canonical lower-case forms
  std::unordered_map<platform::KeyHandle, Handle> m_handles;
  platform::KeyHandle m_nextHandle = 0x1000;
  uint64_t m_generation = 0;

  // The open batch: its depth, the files as they were before it (by index),
  // how many files there were, the write lock it holds.
  int m_batchDepth = 0;
  std::map<int, RegFile> m_batchSaved;
  size_t m_batchFileCount = 0;
  std::string m_batchRefusal;
  WriteGuard m_guard;
};

// "hklm\\software\\x": the lower-case canonical name of a concrete key.
std::string CanonicalKey(platform::RootKey root, const std::string& path);

}  // namespace talvor::machine
