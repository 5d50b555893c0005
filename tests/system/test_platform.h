// A platform for the system tests: forwards to a built machine and adds what a
// machine directory cannot show: the hidden processes started, files held
// open by another process, a helper library with chosen entry points.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "system/paths.h"
#include "tests/support/forwarding_platform.h"

namespace talvor::testing {

// Three parts of the platform are replaced by hook objects that consult the public fields below
// and pass the rest on to the inner machine; everything else goes through the base class. The
// hooks hold a reference to this object, so tests can change the fields at any time and the next
// call sees it.
class TestPlatform : public ForwardingPlatform {
 public:
  // The base class takes over inner before the members are built. FileHooks depends on this,
  // because its constructor already asks the inner platform for its files.
  explicit TestPlatform(std::unique_ptr<platform::IPlatform> inner)
      : ForwardingPlatform(std::move(inner)), m_files(*this), m_system(*this), m_helpers(*this) {}

  // Command lines given to RunHidden, in order.
  std::vector<std::string> commands;
  // Lower-cased paths whose deletion fails with a sharing violation.
  std::set<std::string> lockedFiles;
  // Helper libraries by path: entry point names to addresses.
  std::map<std::string, std::map<std::string, void*>> libraries;
  // Compared with librariesFreed, this shows whether each loaded library was released.
  int librariesLoaded = 0;
  int librariesFreed = 0;
  // When set, the engine folder reported instead of the machine's.
  std::string engineFolder;

  // The path is stored in lower case to match the lookup in DeleteFile. Only case is evened out,
  // so another spelling of the same file is not locked.
  void Lock(const std::string& path) { lockedFiles.insert(ToLower(path)); }

  platform::IFileSystem& Files() override { return m_files; }
  platform::ISystemInfo& System() override { return m_system; }
  platform::IHelperLibraries& Helpers() override { return m_helpers; }

 private:
  class FileHooks final : public ForwardingFiles {
   public:
    // The inner file system is fetched once here and kept by the base class.
    explicit FileHooks(TestPlatform& owner) : ForwardingFiles(owner.m_inner->Files()), m_owner(owner) {}
    long DeleteFile(const std::string& p) override {
      // Checked before the machine is asked, so the file stays untouched. Only deletion is
      // blocked; other file calls still go through.
      if (m_owner.lockedFiles.count(ToLower(p))) return platform::kErrorSharingViolation;
      return m_in.DeleteFile(p);
    }

   private:
    TestPlatform& m_owner;
  };

  // It implements the interface directly, so each method is forwarded by hand, and a new pure
  // virtual method in ISystemInfo needs a line here too. Only GetEngineFolder and RunHidden behave
  // differently from the machine.
  class SystemHooks final : public platform::ISystemInfo {
   public:
    explicit SystemHooks(TestPlatform& owner) : m_owner(owner) {}
    // Looked up on each call, so nothing of the inner platform is stored here.
    platform::ISystemInfo& In() { return m_owner.m_inner->System(); }
    platform::OsVersion GetVersion() override { return In().GetVersion(); }
    std::string GetUserName() override { return In().GetUserName(); }
    std::string GetComputerName() override { return In().GetComputerName(); }
    std::string ExpandEnvironmentStrings(const std::string& t) override {
      return In().ExpandEnvironmentStrings(t);
    }
    bool GetEnvironmentVariable(const std::string& n, std::string* v) override {
      return In().GetEnvironmentVariable(n, v);
    }
    platform::MemoryStatus GetMemoryStatus() override { return In().GetMemoryStatus(); }
    platform::SystemTime GetLocalTime() override { return In().GetLocalTime(); }
    platform::SystemTime GetSystemTime() override { return In().GetSystemTime(); }
    uint32_t GetTickCount() override { return In().GetTickCount(); }
    uint32_t GetAnsiCodePage() override { return In().GetAnsiCodePage(); }
    std::string GetWindowsDirectory() override { return In().GetWindowsDirectory(); }
    std::string GetSystemDirectory() override { return In().GetSystemDirectory(); }
    std::string GetTempPath() override { return In().GetTempPath(); }
    std::string GetCurrentDirectory() override { return In().GetCurrentDirectory(); }
    std::string GetHostExecutablePath() override { return In().GetHostExecutablePath(); }
    std::string GetEngineFolder() override {
      // An empty string means no override, so an empty engine folder cannot be simulated this way.
      return m_owner.engineFolder.empty() ? In().GetEngineFolder() : m_owner.engineFolder;
    }
    bool GetSpecialFolder(uint32_t id, bool create, std::string* path) override {
      return In().GetSpecialFolder(id, create, path);
    }
    int EnableDebugPrivilege() override { return In().EnableDebugPrivilege(); }
    bool LoadStringResource(uint32_t id, std::string* text) override {
      return In().LoadStringResource(id, text);
    }
    void OutputDebugString(const std::string& t) override { In().OutputDebugString(t); }
    bool RunHidden(const std::string& commandLine, uint32_t timeoutMs) override {
      // The command is recorded and nothing is started. Callers always see success, and the
      // timeout has no effect.
      m_owner.commands.push_back(commandLine);
      return true;
    }

   private:
    TestPlatform& m_owner;
  };

  // A library is just a map of entry points supplied by the test, and its handle is the address of
  // that map. Adding other libraries leaves handles valid, since std::map does not move its
  // elements; erasing the entry does not.
  class HelperHooks final : public platform::IHelperLibraries {
   public:
    explicit HelperHooks(TestPlatform& owner) : m_owner(owner) {}
    platform::LibraryHandle Load(const std::string& path) override {
      // Searched one by one because the map's own lookup is case-sensitive and paths are not.
      for (auto& [name, procs] : m_owner.libraries)
        if (EqualsNoCase(name, path)) {
          ++m_owner.librariesLoaded;
          return reinterpret_cast<platform::LibraryHandle>(&procs);
        }
      // An unknown path gives 0 and is not counted as loaded.
      return 0;
    }
    void* GetProc(platform::LibraryHandle library, const std::string& name) override {
      // The handle is turned straight back into the map, so it must be a non-zero one that came
      // from Load.
      auto* procs = reinterpret_cast<std::map<std::string, void*>*>(library);
      const auto it = procs->find(name);
      return it == procs->end() ? nullptr : it->second;
    }
    // Only counted: the entry stays in libraries and can be loaded again.
    void Free(platform::LibraryHandle) override { ++m_owner.librariesFreed; }

   private:
    TestPlatform& m_owner;
  };

  FileHooks m_files;
  SystemHooks m_system;
  HelperHooks m_helpers;
};

}  // namespace talvor::testing
