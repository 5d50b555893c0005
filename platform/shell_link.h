// Windows shortcut files (IShellLinkA / IPersistFile).
#pragma once

#include <cstdint>
#include <string>

namespace talvor::platform {

struct ShellLink {
  std::string targetPath;  // GetPath with SLGP_RAWPATH
  std::string arguments;
  std::string workingDirectory;
  std::string iconPath;
  int iconIndex = 0;
  std::string description;
  uint16_t hotkey = 0;
  int showCommand = 1;  // SW_SHOWNORMAL
};

class IShellLinks {
 public:
  virtual ~IShellLinks() = default;
  // IPersistFile::Load; false when the file is not a readable shortcut.
  virtual bool Load(const std::string& path, ShellLink* link) = 0;
  // IShellLinkA::Resolve with SLR_NO_UI after a Load; false when it fails.
  virtual bool Resolve(const std::string& path, ShellLink* link) = 0;
  // IPersistFile::Save of a new or changed shortcut.
  virtual bool Save(const std::string& path, const ShellLink& link) = 0;
  // Tells the shell that shortcuts changed, so that it shows them afresh
  // (SHChangeNotify); a machine without a shell has nothing to tell.
  virtual void NotifyChanged() {}
};

}  // namespace talvor::platform
