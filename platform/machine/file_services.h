// The platform services that every machine form (a machine directory or an
// offline installation) provides the same way, on top of its file system:
// version resources and shortcuts read from the files' bytes, the built-in
// helper libraries, and the host window of EngSetHostProc.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/machine/builtin_helpers.h"
#include "platform/machine/machine_files.h"
#include "platform/machine/machine_url_history.h"
#include "platform/platform.h"

namespace talvor::machine {

class FileVersions : public platform::IVersionInfo {
 public:
  explicit FileVersions(platform::IFileSystem* files) : m_files(files) {}
  bool Read(const std::string& path, platform::VersionResource* out) override;
  bool ReadOpened(const std::string& path, platform::IFileReader& file, platform::VersionResource* out) override;

 private:
  platform::IFileSystem* m_files;
};

// Shortcut files larger than this are not read (real ones hold a few KiB).
constexpr uint64_t kMaxShortcutBytes = 1u << 20;

class FileShellLinks : public platform::IShellLinks {
 public:
  explicit FileShellLinks(platform::IFileSystem* files) : m_files(files) {}
  bool Load(const std::string& path, platform::ShellLink* link) override;
  // Targets are not searched: a link that loads resolves to itself.
  bool Resolve(const std::string& path, platform::ShellLink* link) override { return Load(path, link); }
  bool Save(const std::string& path, const platform::ShellLink& link) override;

 private:
  bool ReadBytes(const std::string& path, std::string* bytes);

  platform::IFileSystem* m_files;
};

// Only the engine's helper libraries, built into the backend, load: and only
// when their file is present where the engine looks for it.
class BuiltinHelperLibraries : public platform::IHelperLibraries {
 public:
  explicit BuiltinHelperLibraries(platform::IFileSystem* files) : m_files(files) {}
  platform::LibraryHandle Load(const std::string& path) override;
  void* GetProc(platform::LibraryHandle library, const std::string& name) override;
  void Free(platform::LibraryHandle library) override { m_loaded.erase(library); }

 private:
  platform::IFileSystem* m_files;
  std::map<platform::LibraryHandle, BuiltinGetProc> m_loaded;
  platform::LibraryHandle m_next = 0x10000000;
};

// The host window: the opaque handle handed back to the EngSetHostProc callback.
class CallbackHostWindow : public platform::IHostWindow {
 public:
  bool IsWindow(void* hwnd) override;
  intptr_t SendMessage(void* hwnd, unsigned int message, uintptr_t wparam, intptr_t lparam) override;
  void PumpMessages() override {}
};

// What every machine form builds on its file system; the form itself gives
// the registry and the system facts. The file system holds no resources of
// its own that outlive the form's registry, so it may go after it.
class FileBackedPlatform : public platform::IPlatform {
 public:
  platform::IFileSystem& Files() override { return *m_files; }
  platform::IVersionInfo& Versions() override { return *m_versions; }
  platform::IShellLinks& ShellLinks() override { return *m_links; }
  platform::IHelperLibraries& Helpers() override { return *m_helpers; }
  platform::IHostWindow& HostWindow() override { return m_window; }
  // A machine as opened lets its scans change it; what an offline
  // installation or a read-only open keeps from scans is decided by the
  // write guard put around the machine (read_only_platform.h).
  void SetScanning(bool scanning) override { m_files->SetScanning(scanning); }
  bool AllowScanChange(const std::string&) override { return true; }
  // The current user's index.dat files, read through this platform.
  platform::IUrlHistory& UrlHistory() override { return m_urlHistory; }

 protected:
  // Takes the machine's file system and builds the services on it; the
  // engine's stand-in helper libraries are registered here.
  void UseFiles(std::unique_ptr<MachineFiles> files);
  MachineFiles* FileSystem() { return m_files.get(); }

 private:
  std::unique_ptr<MachineFiles> m_files;
  std::unique_ptr<FileVersions> m_versions;
  std::unique_ptr<FileShellLinks> m_links;
  std::unique_ptr<BuiltinHelperLibraries> m_helpers;
  CallbackHostWindow m_window;

 protected:
  MachineUrlHistory m_urlHistory{*this};
};

}  // namespace talvor::machine
