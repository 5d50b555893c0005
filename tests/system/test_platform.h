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

class TestPlatform : public ForwardingPlatform {
 public:
  explicit TestPlatform(std::unique_ptr<platform::IPlatform> inner)
      : ForwardingPlatform(std::move(inner)), m_files(*this), m_system(*this), m_helpers(*this) {}

  // Command lines given to RunHidden, in order.
  std::vector<std::string> commands;
  // Lower-cased paths whose deletion fails with a sharing violation.
  std::set<std::string> lockedFiles;
  // Helper libraries by path: entry point names to addresses.
  std::map<std::string, std::map<std::string, void*>> libraries;
  int librariesLoaded = 0;
  int librariesFreed = 0;
  // When set, the engine folder reported instead of the machine's.
  std::string engineFolder;

  void Lock(const std::string& path) { lockedFiles.insert(ToLower(path)); }

  platform::IFileSystem& Files() override { return m_files; }
  platform::ISystemInfo& System() override { return m_system; }
  platform::IHelperLibraries& Helpers() override { return m_helpers; }

 private:
  class FileHooks final : public platform::IFileSystem {
   public:
    explicit FileHooks(TestPlatform& owner) : m_owner(owner) {}
    platform::IFileSystem& In() { return m_owner.m_inner->Files(); }
    long GetInfo(const std::string& p, platform::FileInfo* i) override { return In().GetInfo(p, i); }
    long SetAttributes(const std::string& p, uint32_t a) override { return In().SetAttributes(p, a); }
    long ReadFile(const std::string& p, std::string* b) override { return In().ReadFile(p, b); }
    long OpenForReading(const std::string& p, std::unique_ptr<platform::IFileReader>* r) override {
      return In().OpenForReading(p, r);
    }
    long WriteFile(const std::string& p, const std::string& b, platform::WriteMode m) override {
      return In().WriteFile(p, b, m);
    }
    long CopyFile(const std::string& f, const std::string& t, bool x) override {
      return In().CopyFile(f, t, x);
    }
    long DeleteFile(const std::string& p) override {
      if (m_owner.lockedFiles.count(ToLower(p))) return platform::kErrorSharingViolation;
      return In().DeleteFile(p);
    }
    long MoveFile(const std::string& f, const std::string& t, bool r) override {
      return In().MoveFile(f, t, r);
    }
    long MoveFileAtBoot(const std::string& f, const std::string& t, bool r) override {
      return In().MoveFileAtBoot(f, t, r);
    }
    long CreateDirectory(const std::string& p) override { return In().CreateDirectory(p); }
    long RemoveDirectory(const std::string& p) override { return In().RemoveDirectory(p); }
    long FindFiles(const std::string& p, std::vector<platform::FindEntry>* e) override {
      return In().FindFiles(p, e);
    }
    bool SearchPath(const std::string& n, const std::string& x, std::string* f) override {
      return In().SearchPath(n, x, f);
    }
    long GetShortPathName(const std::string& p, std::string* o) override {
      return In().GetShortPathName(p, o);
    }
    long GetLongPathName(const std::string& p, std::string* o) override {
      return In().GetLongPathName(p, o);
    }
    bool SameFile(const std::string& a, const std::string& b) override { return In().SameFile(a, b); }
    uint32_t GetDriveType(const std::string& r) override { return In().GetDriveType(r); }
    int GrantAccess(const std::string& p) override { return In().GrantAccess(p); }

   private:
    TestPlatform& m_owner;
  };

  class SystemHooks final : public platform::ISystemInfo {
   public:
    explicit SystemHooks(TestPlatform& owner) : m_owner(owner) {}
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
      m_owner.commands.push_back(commandLine);
      return true;
    }

   private:
    TestPlatform& m_owner;
  };

  class HelperHooks final : public platform::IHelperLibraries {
   public:
    explicit HelperHooks(TestPlatform& owner) : m_owner(owner) {}
    platform::LibraryHandle Load(const std::string& path) override {
      for (auto& [name, procs] : m_owner.libraries)
        if (EqualsNoCase(name, path)) {
          ++m_owner.librariesLoaded;
          return reinterpret_cast<platform::LibraryHandle>(&procs);
        }
      return 0;
    }
    void* GetProc(platform::LibraryHandle library, const std::string& name) override {
      auto* procs = reinterpret_cast<std::map<std::string, void*>*>(library);
      const auto it = procs->find(name);
      return it == procs->end() ? nullptr : it->second;
    }
    void Free(platform::LibraryHandle) override { ++m_owner.librariesFreed; }

   private:
    TestPlatform& m_owner;
  };

  FileHooks m_files;
  SystemHooks m_system;
  HelperHooks m_helpers;
};

}  // namespace talvor::testing
