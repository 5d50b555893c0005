// The four standard desktop icons (Network, Computer, Documents, Recycle Bin):
// their stock registry contents on a clean installation of each Windows
// generation, written back when a hijacked icon is rebuilt, and the scan of
// the desktop name space for icons whose verbs start a browser with an
// address appended.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32_types.h"

namespace talvor {

class CFixModule;

// One stock value below HKEY_CLASSES_ROOT\CLSID.
struct DesktopIconRow {
  uint32_t icon;           // 0 Network, 1 Computer, 2 Documents, 3 Recycle Bin
  const char* keyPath;     // below "CLSID"
  const char* valueName;   // "" for the default value
  uint32_t type;           // 1 string, 2 expandable string, 4 DWORD (as decimal text)
  const char* data;
  uint32_t generation;     // 15 Windows XP and 2003, 16 Windows Vista and 7
};

constexpr uint32_t kDesktopIconRowCount = 130;
const DesktopIconRow* DesktopIconDefaults();
// The first row whose key path is `classId` (ignoring case); kDesktopIconRowCount when none.
uint32_t FindDesktopIconRow(const std::string& classId);

// Writes the stock values of the icon whose block starts at `row` below
// root\CLSID: the generation-15 rows on Windows XP and 2003, the
// generation-16 rows on Vista and 7, nothing on other versions.
void RestoreStockIcon(platform::RootKey root, uint32_t row);

// The desktop name space and the four standard icons. Mode 1 (the shortcut
// scan) types a finding by its browser, mode 0 (the settings scans) as a
// start-page finding. Nonzero when it created a finding.
int ScanDesktopNameSpace(CFixModule& module, int mode);

}  // namespace talvor
