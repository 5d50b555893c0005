// The browser-settings module m_fix: start and search pages, the hosts file,
// Winsock providers, AppInit_DLLs and the other browser and shell settings.
//
// Each finding is a CHijackItem subclass (findings.h) kept by the module
// after the scan, so that a repair finds it by item id and lets it repair
// itself; its record goes to the engine's list. The sub-scanners are
// provided by the groups (fix_groups.h), one file each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/hijack_item.h"
#include "online/cloud_query.h"
#include "scanners/browser/settings/fix_groups.h"
#include "system/trust.h"
#include "talvor/talvor.h"

namespace talvor {

// An installed browser: its executable (lower case, without double quotes)
// and its item type (212 to 219, group O28).
struct BrowserEntry {
  std::string path;
  uint32_t type = 0;
};

// Something the module owns for the life of its findings (the Winsock
// provider list that the provider findings point into).
class CFixScanState {
 public:
  virtual ~CFixScanState() = default;
};

class CFixModule : public CCloudQuery {
 public:
  // Building the module restores the item-type names (once per process).
  CFixModule();
  ~CFixModule() override;

  // The full scan (EngLoad bit 16): every sub-scanner; the findings of at
  // least `minLevel` go to `items`.
  void Load(std::vector<HIJACK_INFO*>& items, int32_t minLevel);
  // The selective scan (EngIEFixLoad): the sub-scanners of the bits of
  // `scanMask`; *findingCount receives the number of findings created, of
  // every level.
  void FixLoad(std::vector<HIJACK_INFO*>& items, int32_t minLevel, uint32_t scanMask,
               uint32_t* findingCount);
  // The browser-shortcut scan (EngScanBrowser): desktop icons and browser
  // shortcuts with an address appended. Nonzero when a desktop icon or a
  // shortcut of a browser other than the system browser gave a finding; the
  // IE-links flag is then set, so that each repair rebuilds the shortcuts.
  int ScanBrowser(std::vector<HIJACK_INFO*>& items, int32_t minLevel);
  // The repair: groups 16, 18, 23 and 24 are shown but never repaired (claimed,
  // 1, nothing changes); any other item is claimed when one of the findings of
  // the last scan has its id, and the result is that finding's repair.
  int Remove(HIJACK_INFO* item, uint32_t* claimed);
  // "<code> - <level> - <text>" for the groups this module writes; 0 when it
  // writes no line (groups below 10, groups without a line).
  int WriteReportLine(const HIJACK_INFO* item, char* buffer, size_t size);
  // "<code> - <text>" of the upload form appended to *out; 0 when none
  // (groups below 10, levels below 3 except groups 14 and 15).
  int WriteMachineLine(const HIJACK_INFO* item, std::string* out);

  // The cloud result belongs to the item when its digest is the one the
  // cloud step put in details line 13.
  int MatchResult(HIJACK_INFO* item, const SMART_QUERY_RESULT& result) override;

  // --- for the sub-scanners -------------------------------------------------
  // Appends a finalised finding (with its detail lines) to the findings list.
  CHijackItem* AddFinding(std::unique_ptr<CHijackItem> finding);
  // Keeps `state` until the findings are cleared.
  void KeepState(std::unique_ptr<CFixScanState> state) { m_state.push_back(std::move(state)); }
  const std::vector<BrowserEntry>& Browsers() const { return m_browsers; }
  // The system browser's executable, lower case; empty when not found.
  const std::string& SystemBrowserPath() const { return m_systemBrowser; }
  bool IeLinks() const { return m_ieLinks != 0; }
  void SetIeLinks(bool on) { m_ieLinks = on ? 1 : 0; }
  // The finding created last (not owning); the sub-scanners' scratch pointer.
  CHijackItem* LastFinding() const { return m_last; }
  const char* const* DesktopClassIds() const { return m_desktopClassIds; }
  // The record's level becomes 1 when it is above 1, `path` names a file and
  // the suite's trust library says the file is one of the suite's own.
  void LowerLevelForSuiteFile(HIJACK_INFO* record, const std::string& path);

  // The findings of the last scan, in creation order.
  size_t FindingCount() const { return m_findings.size(); }
  CHijackItem* FindingAt(size_t index) const { return m_findings[index].item.get(); }
  // Runs one sub-scanner when a group provides it; false when none does.
  bool RunScanner(FixScan which);

 private:
  struct Finding {
    std::unique_ptr<CHijackItem> item;
    bool handedOver = false;  // its record now belongs to the engine's list (or is gone)
  };

  // Destroys the findings (and the records nobody else owns) and the scan state.
  void ClearFindings();
  // The installed-browsers list and the system browser path of the machine in use.
  void FindBrowsers();
  void BeginScan();
  void CloudStep(int32_t minLevel);
  void LevelFilter(std::vector<HIJACK_INFO*>& items, int32_t minLevel);

  std::vector<Finding> m_findings;
  std::vector<BrowserEntry> m_browsers;
  const char* m_desktopClassIds[4];
  std::string m_systemBrowser;
  uint32_t m_ieLinks = 0;
  CHijackItem* m_last = nullptr;
  std::vector<std::unique_ptr<CFixScanState>> m_state;
  std::unique_ptr<CTrustQuery> m_trust;  // for the scan in progress
};

// The sub-scanners of the full scan, in order (the extra scans last, when asked).
std::vector<FixScan> FullScanOrder(bool extraScans);
// The sub-scanners of a selective scan: those of each set bit, in bit order.
std::vector<FixScan> SelectedScanOrder(uint32_t scanMask, bool extraScans);

// Detail-line helpers shared by the groups.
// "注册表路径:%s\\%s" with the root's short name and m_text7.
std::string RegistryPathLine(const CHijackItem& item);
// When the item has a value name or a value: "注册表名称:%s" (or "(Default)")
// into line `first` and "注册表值:%s" / "注册表值:%u" into line `first + 1`;
// returns the next free line.
int FillValueLines(const CHijackItem& item, int first);
// The detail lines of a start-page finding (also those of a hijacked desktop
// icon): name, repair method, current and default address, registry path and
// value lines.
void FillPageDetails(CHijackItem& finding);

}  // namespace talvor
