// An in-memory file system for the helper logic: files with attributes, files
// the current user may not touch, files held open by another program.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "plugins/helper_files.h"

namespace talvor::plugins::testing {

class FakeHelperFiles : public IHelperFiles {
 public:
  struct File {
    std::string bytes;
    bool readOnly = false;
    bool denied = false;  // no access for the current user until granted
    bool locked = false;  // held open: cannot be deleted
  };

  std::map<std::string, File> files;        // by path
  std::map<std::string, std::string> engine;  // data files in the engine's folder
  // Keys below HKEY_LOCAL_MACHINE: their values by name.
  std::map<std::string, std::map<std::string, std::string>> machineKeys;
  int grants = 0;
  std::string systemFolder;  // empty: the machine names none

  bool ReadFile(const std::string& path, size_t maxBytes, std::string* bytes) override {
    auto it = files.find(path);
    if (it == files.end() || it->second.denied || it->second.bytes.size() > maxBytes) return false;
    *bytes = it->second.bytes;
    return true;
  }
  bool ReadEngineFile(const std::string& name, std::string* bytes) override {
    auto it = engine.find(name);
    if (it == engine.end()) return false;
    *bytes = it->second;
    return true;
  }
  bool FileExists(const std::string& path) override { return files.count(path) != 0; }
  bool ClearAttributes(const std::string& path) override {
    auto it = files.find(path);
    if (it == files.end() || it->second.denied) return false;
    it->second.readOnly = false;
    return true;
  }
  long RemoveFile(const std::string& path) override {
    auto it = files.find(path);
    if (it == files.end()) return 2;
    if (it->second.denied || it->second.readOnly) return 5;
    if (it->second.locked) return 32;
    files.erase(it);
    return 0;
  }
  bool GrantAccess(const std::string& path) override {
    auto it = files.find(path);
    if (it == files.end()) return false;
    ++grants;
    it->second.denied = false;
    return true;
  }
  bool ListMachineSubkeys(const std::string& key, std::vector<std::string>* names) override {
    bool found = false;
    const std::string prefix = key + "\\";
    for (const auto& entry : machineKeys) {
      if (entry.first == key) found = true;
      if (entry.first.compare(0, prefix.size(), prefix) != 0) continue;
      found = true;
      const std::string rest = entry.first.substr(prefix.size());
      if (rest.find('\\') == std::string::npos) names->push_back(rest);
    }
    return found;
  }
  // Patterns of the form "<folder>\\*<suffix>" only.
  bool ListFiles(const std::string& pattern, std::vector<FileEntry>* entries) override {
    const size_t star = pattern.rfind("\\*");
    if (star == std::string::npos) return false;
    const std::string folder = pattern.substr(0, star + 1), suffix = pattern.substr(star + 2);
    for (const auto& file : files) {
      const std::string& path = file.first;
      if (path.compare(0, folder.size(), folder) != 0 || path.find('\\', folder.size()) != std::string::npos ||
          path.size() < folder.size() + suffix.size() ||
          path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      entries->push_back({path.substr(folder.size()), file.second.bytes.size(), 0});
    }
    return true;
  }
  std::string SystemFolder() override { return systemFolder; }
  bool ReadMachineValue(const std::string& key, const std::string& value, std::string* bytes) override {
    auto it = machineKeys.find(key);
    if (it == machineKeys.end() || !it->second.count(value)) return false;
    *bytes = it->second.at(value);
    return true;
  }
  std::string WideToAnsi(const std::u16string& text) override {
    std::string out;
    for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
  }
};

// Installs a file access for the entry points for the scope of a test.
class ScopedHelperFiles {
 public:
  explicit ScopedHelperFiles(IHelperFiles* files) : m_previous(SetHelperFiles(files)) {}
  ~ScopedHelperFiles() { SetHelperFiles(m_previous); }
  ScopedHelperFiles(const ScopedHelperFiles&) = delete;
  ScopedHelperFiles& operator=(const ScopedHelperFiles&) = delete;

 private:
  IHelperFiles* m_previous;
};

}  // namespace talvor::plugins::testing
