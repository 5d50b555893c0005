// The platform services that every machine form (a machine directory or an
// offline installation) provides the same way, on top of its file system:
// version resources and shortcuts read from the files' bytes, the built-in
// helper libraries, and the host window of EngSetHostProc.
#pragma once

#include <map>
#include <string>

#include "platform/machine/builtin_helpers.h"
#include "platform/platform.h"

namespace talvor::machine {

class FileVersions : public platform::IVersionInfo {
 public:
  explicit FileVersions(platform::IFileSystem* files) : m_files(files) {}
  bool Read(const std::string& path, platform::VersionResource* out) override;

 private:
  platform::IFileSystem* m_files;
};

class FileShellLinks : public platform::IShellLinks {
 public:
  explicit FileShellLinks(platform::IFileSystem* files) : m_files(files) {}
  bool Load(const std::string& path, platform::ShellLink* link) override;
  // Targets are not searched: a link that loads resolves to itself.
  bool Resolve(const std::string& path, platform::ShellLink* link) override { return Load(path, link); }
  bool Save(const std::string& path, const platform::ShellLink& link) override;

 private:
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

}  // namespace talvor::machine
