// The findings of the browser-shortcut scans and the browser links: a
// shortcut whose arguments or target a hijacker changed, and a desktop icon
// whose shell verbs start a browser with an address appended. Each repairs
// itself; Fix answers 1 only when the repair took effect.
#pragma once

#include <cstdint>
#include <string>

#include "engine/hijack_item.h"
#include "platform/win32_types.h"
#include "scanners/browser/settings/findings.h"

namespace talvor {

class CFixModule;

// A shortcut file (m_data) whose arguments must be m_default.
class CShortcutFinding : public CHijackItem {
 public:
  // Sets the link's arguments to m_default.
  int Fix() override;
  // The base, then description := m_value.
  uint32_t Finalize() override;

 protected:
  CShortcutFinding() = default;
  // Lets the repair change the file: read-only and hidden cleared, access granted.
  void Unlock() const;
  // Loads the link, lets `change` alter it and saves it back.
  template <typename Change>
  bool Rewrite(Change change) const;
};

// A shortcut whose target must be `expectedTarget`; the repair points it there.
class CShortcutTargetFinding : public CShortcutFinding {
 public:
  CShortcutTargetFinding(uint32_t type, int32_t level, const std::string& linkPath,
                         const std::string& expectedTarget);
  int Fix() override;
};

// A shortcut whose arguments must equal `expectedArguments` (ignoring case);
// with the delete flag (an Internet-shortcut file) the repair deletes the file.
class CShortcutArgsFinding : public CShortcutFinding {
 public:
  CShortcutArgsFinding(uint32_t type, int32_t level, const std::string& linkPath,
                       const std::string& expectedArguments, uint32_t deleteFlag);
  int Fix() override;

  std::string m_browserPath;  // the program-files folder + "\Internet Explorer\IEXPLORE.EXE"
  uint32_t m_delete = 0;
};

// A desktop icon's class key under `root` whose shell verbs start a browser
// with extra arguments. The repair deletes the key (and the name-space entry
// of an icon that is not one of the four standard ones), writes a standard
// icon's stock values back and shows the browser's own icon again.
class CDesktopIconFinding : public CRegKeyFinding {
 public:
  CDesktopIconFinding(uint32_t type, int32_t level, platform::RootKey root, const std::string& keyPath,
                      uint32_t stockRow, uint32_t stockFlag, const std::string* entryName,
                      const std::string& browserPath);
  int Fix() override;

  uint32_t m_stockRow = 0;
  uint32_t m_stockFlag = 0;
  std::string m_entryName;
  std::string m_browserPath;
};

// Fills the record of a shortcut finding: name (the item type's display
// name), description (m_value), data (m_data), the repair method and detail
// lines 0, 1, 2, 4 and 15; a suite file's level becomes 1.
void FillLinkDetails(CFixModule& module, CHijackItem& finding);

// Shows the system browser's own desktop icon again (both start-menu styles).
void ShowSystemBrowserDesktopIcon();

// The folder a browser-shortcut scan walks for a folder id: with the
// quick-launch flag the user's Quick Launch folder (on Windows 7 its pinned
// taskbar folder) below the application-data folder.
std::string LinkScanFolder(uint32_t folderId, bool quickLaunch);

}  // namespace talvor
