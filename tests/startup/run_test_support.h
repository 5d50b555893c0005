// Shared pieces of the startup tests: Run-key paths, a LibRun.dat maker, the
// settings guard, a stand-in trust library and a scan that owns what it found.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/hijack_record.h"
#include "engine/settings.h"
#include "library/lib_container.h"
#include "platform/machine/builtin_helpers.h"
#include "platform/machine/machine_builder.h"
#include "platform/platform.h"
#include "scanners/startup/run_module.h"
#include "system/paths.h"
#include "tests/support/forwarding_platform.h"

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

// Bytes of a file the build put into the engine's folder (LibDefa.dat ...).
inline std::string ShippedFile(const std::string& name) {
  std::ifstream in(std::string(TALVOR_HOME_DIR) + "/" + name, std::ios::binary);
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

// A stand-in trust library registered for one scope: the general trust
// (CheckFileTrustA/W) vouches for the paths of `trusted`, the suite's own
// signature (ValidateKovoResourceSignA) for those of `suiteSigned`; paths
// compare exactly. The machine still needs its engine file Kovoverify.dll.
class ScopedTrustLibrary {
 public:
  explicit ScopedTrustLibrary(std::set<std::string> trusted, std::set<std::string> suiteSigned = {})
      : m_previous(machine::FindBuiltinHelper("kovoverify.dll")) {
    Trusted() = std::move(trusted);
    SuiteSigned() = std::move(suiteSigned);
    machine::RegisterBuiltinHelper("kovoverify.dll", &Entry);
  }
  ~ScopedTrustLibrary() {
    if (m_previous) machine::RegisterBuiltinHelper("kovoverify.dll", m_previous);
    Trusted().clear();
    SuiteSigned().clear();
  }
  ScopedTrustLibrary(const ScopedTrustLibrary&) = delete;
  ScopedTrustLibrary& operator=(const ScopedTrustLibrary&) = delete;

 private:
  static std::set<std::string>& Trusted() {
    static std::set<std::string> paths;
    return paths;
  }
  static std::set<std::string>& SuiteSigned() {
    static std::set<std::string> paths;
    return paths;
  }
  static uint32_t CheckTrust(const char* path) { return Trusted().count(path) ? 1 : 0; }
  static uint32_t ValidateSign(const char* path) { return SuiteSigned().count(path) ? 1 : 0; }
  static void* Entry(const char* name) {
    const std::string entry = name;
    if (entry == "CheckFileTrustA" || entry == "CheckFileTrustW") return reinterpret_cast<void*>(&CheckTrust);
    if (entry == "ValidateKovoResourceSignA") return reinterpret_cast<void*>(&ValidateSign);
    return nullptr;
  }

  machine::BuiltinGetProc m_previous;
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

// Forwards to a machine, except that values of one key cannot be deleted: the
// delete is denied and access cannot be granted, as under a locking policy.
class DeleteLockedRegistry : public platform::IRegistry {
 public:
  DeleteLockedRegistry(platform::IRegistry& inner, platform::RootKey root, std::string keyPath)
      : m_inner(inner), m_root(root), m_keyPath(std::move(keyPath)) {}
  long OpenKey(platform::KeyHandle parent, const std::string& subkey, uint32_t access,
               platform::KeyHandle* out) override {
    const long rc = m_inner.OpenKey(parent, subkey, access, out);
    if (rc == 0 && parent == m_root && EqualsNoCase(subkey, m_keyPath)) m_locked.insert(*out);
    return rc;
  }
  long CreateKey(platform::KeyHandle parent, const std::string& subkey, platform::KeyHandle* out,
                 bool* created) override {
    const long rc = m_inner.CreateKey(parent, subkey, out, created);
    if (rc == 0 && parent == m_root && EqualsNoCase(subkey, m_keyPath)) m_locked.insert(*out);
    return rc;
  }
  void CloseKey(platform::KeyHandle key) override {
    m_locked.erase(key);
    m_inner.CloseKey(key);
  }
  long EnumKey(platform::KeyHandle key, uint32_t index, std::string* name) override {
    return m_inner.EnumKey(key, index, name);
  }
  long EnumValue(platform::KeyHandle key, uint32_t index, std::string* name, uint32_t* type,
                 std::string* data) override {
    return m_inner.EnumValue(key, index, name, type, data);
  }
  long QueryValue(platform::KeyHandle key, const std::string& name, uint32_t* type,
                  std::string* data) override {
    return m_inner.QueryValue(key, name, type, data);
  }
  long SetValue(platform::KeyHandle key, const std::string& name, uint32_t type,
                const std::string& data) override {
    return m_inner.SetValue(key, name, type, data);
  }
  long DeleteValue(platform::KeyHandle key, const std::string& name) override {
    if (m_locked.count(key)) return platform::kErrorAccessDenied;
    return m_inner.DeleteValue(key, name);
  }
  long DeleteKeyTree(platform::KeyHandle parent, const std::string& subkey) override {
    return m_inner.DeleteKeyTree(parent, subkey);
  }
  int GrantAccess(platform::RootKey root, const std::string& path) override {
    if (root == m_root && EqualsNoCase(path, m_keyPath)) return 0;
    return m_inner.GrantAccess(root, path);
  }

 private:
  platform::IRegistry& m_inner;
  platform::RootKey m_root;
  std::string m_keyPath;
  std::set<platform::KeyHandle> m_locked;
};

// A machine whose registry is a DeleteLockedRegistry over the given key.
class DeleteLockedPlatform : public ForwardingPlatform {
 public:
  DeleteLockedPlatform(std::unique_ptr<platform::IPlatform> inner, platform::RootKey root,
                       const std::string& keyPath)
      : ForwardingPlatform(std::move(inner)), m_registry(m_inner->Registry(), root, keyPath) {}
  platform::IRegistry& Registry() override { return m_registry; }

 private:
  DeleteLockedRegistry m_registry;
};

// A class registered under the machine's classes (HKLM\SOFTWARE\Classes, or
// the user's HKCU\Software\Classes), with its name and server file.
inline void RegisterClass(machine::MachineBuilder& builder, const std::string& classId, const std::string& name,
                          const std::string& server, bool userClasses = false) {
  const platform::RootKey root = userClasses ? platform::kHkeyCurrentUser : platform::kHkeyLocalMachine;
  const std::string classes = userClasses ? "Software\\Classes\\CLSID\\" : "SOFTWARE\\Classes\\CLSID\\";
  builder.String(root, classes + classId, "", name);
  if (!server.empty()) builder.String(root, classes + classId + "\\InprocServer32", "", server);
}

}  // namespace talvor::testing
