// The helper DLLs' file access through Win32 calls.
#pragma once

#include <windows.h>

#include <string>

#include "plugins/helper_files.h"

namespace talvor::plugins {

class CWin32HelperFiles : public IHelperFiles {
 public:
  // `module` is the helper DLL; the engine's folder is the DLL's folder, or
  // its parent when `engineIsParent` (the cloud library lives in deepscan\).
  CWin32HelperFiles(HMODULE module, bool engineIsParent);

  bool ReadFile(const std::string& path, size_t maxBytes, std::string* bytes) override;
  bool ReadEngineFile(const std::string& name, std::string* bytes) override;
  bool FileExists(const std::string& path) override;
  bool ClearAttributes(const std::string& path) override;
  long RemoveFile(const std::string& path) override;
  bool GrantAccess(const std::string& path) override;
  std::string WideToAnsi(const std::u16string& text) override;

 private:
  std::string m_engineFolder;  // with a trailing backslash
};

// The DllMain work every helper DLL shares: at process attach its file access
// is set up (see CWin32HelperFiles for `engineIsParent`), at detach released.
BOOL OnHelperDllNotification(HINSTANCE instance, DWORD reason, bool engineIsParent);

}  // namespace talvor::plugins
