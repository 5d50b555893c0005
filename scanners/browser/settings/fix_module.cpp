// The browser-settings module: scans, cloud step, level filter and repair.
#include "scanners/browser/settings/fix_module.h"

#include <cstring>
#include <iterator>

#include "engine/hijack_record.h"
#include "engine/item_types.h"
#include "engine/settings.h"
#include "engine/vocabulary.h"
#include "library/default_rules.h"
#include "platform/platform.h"
#include "system/file_facts.h"
#include "system/paths.h"
#include "system/registry.h"

namespace talvor {
namespace {

using platform::kHkeyLocalMachine;

// The groups shown but never repaired: Winsock providers, plug-ins, the local
// network settings and protocol filters. Repairing them could cut the machine
// off the network; their advice says so.
bool NeverRepaired(uint32_t group) { return group == 16 || group == 18 || group == 23 || group == 24; }

// Findings larger than this are not sent to the cloud.
constexpr uint32_t kCloudSizeLimit = 0x1400000;
// Scratch line in each queried record: CloudStep puts the file's digest here, MatchResult reads it
// back to tie a result to its record, and CloudStep blanks it once the batch is flushed.
constexpr int kCloudMd5Line = 13;

// The full scan, in order; the last three only with the extra-browser-scans flag.
const FixScan kFullScan[] = {
    FixScan::kStartPages,        FixScan::kHostsFile,
    FixScan::kUnsafeHelpers,     FixScan::kUnsafeToolbars,
    FixScan::kExplorerPolicies,  FixScan::kIePolicies,
    FixScan::kRegistryToolPolicies, FixScan::kContextMenu,
    FixScan::kToolbarExtensionsHklm, FixScan::kToolbarExtensionsHkcu,
    FixScan::kWinsockProviders,  FixScan::kAdvancedOptions,
    FixScan::kPlugins,           FixScan::kUrlPrefixes,
    FixScan::kIeReset,           FixScan::kZones,
    FixScan::kDistributionUnits, FixScan::kProtocols,
    FixScan::kStylesheet,        FixScan::kAppInitDlls,
    FixScan::kProtocolCommands,  FixScan::kFileAssociations,
    FixScan::kCookies,           FixScan::kAboutUrls,
    FixScan::kBrowserLinks,      FixScan::kDesktopNameSpace,
};
// Kept apart from kFullScan so that FullScanOrder can append it: 26 scans without the flag, 29
// with it.
const FixScan kExtraScans[] = {FixScan::kSharedTaskScheduler, FixScan::kLegalNotice,
                               FixScan::kShellExecuteHooks};

// One sub-scanner of a mask bit. A bit whose steps are all extraOnly, such as 0x10, selects
// nothing while the flag is off.
struct MaskStep {
  FixScan scan;
  bool extraOnly;  // runs only with the extra-browser-scans flag
};
struct MaskBit {
  uint32_t bit;
  std::vector<MaskStep> steps;
};

// The selective scan, in bit order. Winsock providers and protocol filters
// run only in the full scan; the URL search hooks only here.
const std::vector<MaskBit>& MaskTable() {
  // The order of the rows is the order of the run, whatever the caller's mask looks like. No
  // sub-scanner stands under two bits, so a mask cannot run one twice and double its findings.
  static const std::vector<MaskBit> kTable = {
      {0x1, {{FixScan::kBrowserLinks, false}, {FixScan::kDesktopNameSpace, false}}},
      {0x2, {{FixScan::kSharedTaskScheduler, true}, {FixScan::kAppInitDlls, false}}},
      {0x4,
       {{FixScan::kContextMenu, false},
        {FixScan::kToolbarExtensionsHklm, false},
        {FixScan::kToolbarExtensionsHkcu, false},
        {FixScan::kAdvancedOptions, false}}},
      {0x8,
       {{FixScan::kUnsafeHelpers, false},
        {FixScan::kUnsafeToolbars, false},
        {FixScan::kDistributionUnits, false},
        {FixScan::kPlugins, false}}},
      {0x10, {{FixScan::kLegalNotice, true}, {FixScan::kShellExecuteHooks, true}}},
      {0x20, {{FixScan::kHostsFile, false}}},
      {0x40, {{FixScan::kProtocolCommands, false}, {FixScan::kFileAssociations, false}}},
      {0x80, {{FixScan::kStartPages, false}, {FixScan::kUrlSearchHooks, false}}},
      {0x100,
       {{FixScan::kExplorerPolicies, false},
        {FixScan::kIePolicies, false},
        {FixScan::kUrlPrefixes, false}}},
      {0x200, {{FixScan::kRegistryToolPolicies, false}}},
      {0x400,
       {{FixScan::kIeReset, false},
        {FixScan::kZones, false},
        {FixScan::kStylesheet, false},
        {FixScan::kCookies, false},
        {FixScan::kAboutUrls, false}}},
  };
  return kTable;
}

// Where an installed browser leaves its path in HKLM. The executable name marks where the path
// ends inside the registry text, which may carry arguments or an icon index behind it.
struct BrowserSource {
  const char* key;
  const char* value;  // "" for the default value
  const char* executable;
  uint32_t type;
};

// Two rows may name the same browser. FindBrowsers does not merge them, so when both values exist
// the browser gets two entries of the same type.
const BrowserSource kBrowserSources[] = {
    {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Maxthon2", "DisplayIcon", "maxthon.exe", 212},
    {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Maxthon", "DisplayIcon", "maxthon.exe", 212},
    {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tencent Traveler", "DisplayIcon",
     "ttraveler.exe", 213},
    {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\firefox.exe", "", "firefox.exe", 214},
    {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SogouExplorer", "DisplayIcon",
     "sogouexplorer.exe", 215},
    {"SOFTWARE\\Classes\\InternetShortcut\\shell\\TheWorld\\command", "", "theworld.exe", 216},
    {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\TheWorld.exe", "", "theworld.exe", 216},
    {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe", "", "chrome.exe", 217},
    {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Lumio 3.exe", "", "Lumio 3.exe", 218},
    {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Lumio.exe", "", "Lumio.exe", 218},
};

constexpr uint32_t kSystemBrowserType = 219;
// Starts with a backslash, so the folder put in front of it must not end with one.
const char kBrowserTail[] = "\\Internet Explorer\\iexplore.exe";

}  // namespace

CFixModule::CFixModule()
    : m_desktopClassIds{"{208D2C60-3AEA-1069-A2D7-08002B30309D}", "{20D04FE0-3AEA-1069-A2D8-08002B30309D}",
                        "{450D8FBA-AD25-11D0-98A8-0800361B1103}", "{645FF040-5081-101B-9F08-00AA002F954E}"} {
  m_batchSize = kCloudBatchSize;
  RestoreItemTypeNames();
}

CFixModule::~CFixModule() { ClearFindings(); }

// Records still held by the module are destroyed here; those marked handedOver belong to the
// engine's list or were destroyed by LevelFilter, and freeing them again would be a double free.
// The findings go before m_state because they may point into it, and m_last is reset because its
// target is gone.
void CFixModule::ClearFindings() {
  for (Finding& finding : m_findings)
    if (!finding.handedOver) DestroyRecord(finding.item->m_info);
  m_findings.clear();
  m_state.clear();
  m_last = nullptr;
}

void CFixModule::FindBrowsers() {
  // Looked up at every scan: the machine is chosen after the library loads,
  // and a host may switch machines between scans.
  m_browsers.clear();
  for (const BrowserSource& source : kBrowserSources) {
    uint32_t type = platform::kRegSz;
    std::string text;
    if (!ReadValueSized(kHkeyLocalMachine, source.key, source.value, &type, &text, kPathBufferSize))
      continue;
    if (text.empty()) continue;
    text = ToLower(text);
    const std::string executable = ToLower(source.executable);
    const size_t at = text.find(executable);
    // Cuts whatever follows the executable, and the quotes go below: "C:\Program
    // Files\Maxthon2\Maxthon.exe",0 becomes c:\program files\maxthon2\maxthon.exe. Both sides are
    // lower case by now, so the search ignores case. A text without the executable name is kept
    // whole.
    if (at != std::string::npos) text.resize(at + executable.size());
    std::string unquoted;
    for (char c : text)
      if (c != '"') unquoted += c;
    m_browsers.push_back({unquoted, source.type});
  }

  m_systemBrowser.clear();
  std::string programFiles = GetFolder(kFolderSystemDrive) + "\\Program Files";
  // Both candidates are tested and the later one wins, so the (x86) browser is taken when both
  // files exist.
  for (const std::string& candidate : {programFiles + kBrowserTail, programFiles + " (x86)" + kBrowserTail})
    if (FileExists(candidate)) m_systemBrowser = ToLower(candidate);
  // Fallback for a program folder that is not at the usual place on the system drive. Trailing
  // backslashes are stripped because kBrowserTail brings its own.
  if (m_systemBrowser.empty()) {
    std::string folder = ReadText(kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                                  "ProgramFilesDir");
    while (!folder.empty() && folder.back() == '\\') folder.pop_back();
    if (!folder.empty() && FileExists(folder + kBrowserTail)) m_systemBrowser = ToLower(folder + kBrowserTail);
  }
  if (!m_systemBrowser.empty()) m_browsers.push_back({m_systemBrowser, kSystemBrowserType});
}

// Ends the life of the previous scan's findings: their ids can no longer be repaired through
// Remove, though records already handed over stay with the engine. The browser list must be ready
// before any sub-scanner runs. The trust query made here is released at the end of each scan
// method.
void CFixModule::BeginScan() {
  ClearFindings();
  FindBrowsers();
  LoadDefaultRules();
  m_trust = std::make_unique<CTrustQuery>();
}

// A sub-scanner that no group registered is skipped; the scan methods ignore the false answer and
// go on with the next one.
bool CFixModule::RunScanner(FixScan which) {
  FixScanner scanner = FixGroups().Scanner(which);
  if (!scanner) return false;
  scanner(*this);
  return true;
}

// The raw pointer is taken before the move empties `finding`. It stays valid when the vector
// grows, since only the owning pointers move, and ends with ClearFindings.
CHijackItem* CFixModule::AddFinding(std::unique_ptr<CHijackItem> finding) {
  m_last = finding.get();
  m_findings.push_back({std::move(finding), false});
  return m_last;
}

// Changes the level in the record, not the finding's m_level, which CloudStep and LevelFilter
// compare with minLevel. The trust query is created on demand because it is gone once a scan has
// ended.
void CFixModule::LowerLevelForSuiteFile(HIJACK_INFO* record, const std::string& path) {
  if (!record || record->level <= 1 || path.empty() || !FileFound(path)) return;
  if (!m_trust) m_trust = std::make_unique<CTrustQuery>();
  if (m_trust->ValidateKovoResourceSignA(path)) record->level = 1;
}

std::vector<FixScan> FullScanOrder(bool extra) {
  std::vector<FixScan> order(std::begin(kFullScan), std::end(kFullScan));
  if (extra) order.insert(order.end(), std::begin(kExtraScans), std::end(kExtraScans));
  return order;
}

// Mask 0x12 without the flag gives just kAppInitDlls; with it, kSharedTaskScheduler, kAppInitDlls,
// kLegalNotice and kShellExecuteHooks. Unknown bits are ignored and a mask of 0 gives an empty
// list.
std::vector<FixScan> SelectedScanOrder(uint32_t scanMask, bool extra) {
  std::vector<FixScan> order;
  for (const MaskBit& bit : MaskTable()) {
    if (!(scanMask & bit.bit)) continue;
    for (const MaskStep& step : bit.steps)
      if (!step.extraOnly || extra) order.push_back(step.scan);
  }
  return order;
}

void CFixModule::Load(std::vector<HIJACK_INFO*>& items, int32_t minLevel) {
  BeginScan();
  for (FixScan scan : FullScanOrder(Settings().extraBrowserScans != 0)) RunScanner(scan);
  // Must come before LevelFilter, which gives the records away and destroys those below minLevel.
  CloudStep(minLevel);
  LevelFilter(items, minLevel);
  m_trust.reset();
}

void CFixModule::FixLoad(std::vector<HIJACK_INFO*>& items, int32_t minLevel, uint32_t scanMask,
                         uint32_t* findingCount) {
  BeginScan();
  // Bit 0x1 asks for the browser links and with them the shortcut rebuild
  // after each repair.
  m_ieLinks = (scanMask & 0x1) ? 1 : 0;
  for (FixScan scan : SelectedScanOrder(scanMask, Settings().extraBrowserScans != 0)) RunScanner(scan);
  // Counted before the filter, so it can exceed the number of records added to `items`.
  if (findingCount) *findingCount = static_cast<uint32_t>(m_findings.size());
  CloudStep(minLevel);
  LevelFilter(items, minLevel);
  m_trust.reset();
}

int CFixModule::ScanBrowser(std::vector<HIJACK_INFO*>& items, int32_t minLevel) {
  BeginScan();
  // Cleared before the scan, not after, because the sub-scanner reports through this flag and the
  // return value is read from it. There is no cloud step in this scan.
  m_ieLinks = 0;
  // The shortcut scan sets the IE-links flag when a shortcut or icon of
  // another installed browser, or a desktop icon, gave a finding.
  RunScanner(FixScan::kBrowserShortcuts);
  LevelFilter(items, minLevel);
  m_trust.reset();
  return m_ieLinks ? 1 : 0;
}

// Queries the files behind the findings of at least minLevel. The records are borrowed: they stay
// with their findings until LevelFilter runs.
void CFixModule::CloudStep(int32_t minLevel) {
  if (!UsesCloud(Settings().scanQueryMode)) return;
  std::vector<HIJACK_INFO*> records;
  for (Finding& finding : m_findings)
    if (finding.item->m_level >= minLevel) records.push_back(finding.item->m_info);
  if (records.empty()) return;
  Open();
  ResetBatch();
  std::string previous;
  bool first = true;
  for (HIJACK_INFO* record : records) {
    // A finding without a file path is looked up by its data text; if that names no file, GetInfo
    // fails and the record is skipped.
    const std::string path = IsEmpty(record->filePath) ? Text(record->data) : Text(record->filePath);
    // The same file twice in a row is asked once.
    if (!first && path == previous) continue;
    first = false;
    // Remembered before the file checks, so an unreadable file is not tried again by the next
    // record either. Only neighbours are compared: A, A, B, A is examined as A, B, A.
    previous = path;
    platform::FileInfo info;
    if (path.empty() || platform::Get().Files().GetInfo(path, &info) != platform::kErrorSuccess) continue;
    std::string md5;
    // 33 is room for the 32 hex digits of an MD5 and the terminator. The limit 0x1400000 is 20
    // MiB; an empty digest drops the record from the query.
    FileMd5Hex(path, &md5, 33, kCloudSizeLimit);
    const uint32_t size = FileSize(path);
    if (md5.empty() || size == 0) continue;
    // Has to be in place before any result is matched, since MatchResult compares against this
    // line.
    SetText(record->details[kCloudMd5Line], md5);
    Add(records, path.c_str(), md5.c_str(), size);
  }
  Flush(records);
  Close();
  for (HIJACK_INFO* record : records) SetText(record->details[kCloudMd5Line], "");
}

int CFixModule::MatchResult(HIJACK_INFO* item, const SMART_QUERY_RESULT& result) {
  if (!item) return 0;
  const std::string md5 = Text(item->details[kCloudMd5Line]);
  return ApplyCloudResult(item, md5.c_str(), result);
}

// Settles the ownership of each record exactly once. `record` is a reference to the finding's own
// pointer, so clearing it also clears m_info. A dropped finding stays in m_findings without a
// record, which is why Remove tests m_info before reading the group.
void CFixModule::LevelFilter(std::vector<HIJACK_INFO*>& items, int32_t minLevel) {
  for (Finding& finding : m_findings) {
    if (finding.handedOver) continue;
    finding.handedOver = true;
    HIJACK_INFO*& record = finding.item->m_info;
    if (finding.item->m_level < minLevel) {
      DestroyRecord(record);
      record = nullptr;
    } else {
      items.push_back(record);
    }
  }
}

// *claimed is written only when the item is claimed, so the caller must set it to 0 beforehand.
// The never-repaired groups are answered before the lookup, even for an item that no current
// finding owns. A repaired finding stays in the list, so a second call runs Fix again.
int CFixModule::Remove(HIJACK_INFO* item, uint32_t* claimed) {
  if (!item) return 0;
  if (NeverRepaired(item->group)) {
    if (claimed) *claimed = 1;
    return 1;
  }
  // The id and the group must both match: records of other lists (the other
  // autorun places keep their own numbering) can carry an id of a finding.
  CHijackItem* owner = nullptr;
  for (Finding& finding : m_findings)
    if (finding.item->m_id == item->id && finding.item->m_info && finding.item->m_info->group == item->group) {
      owner = finding.item.get();
      break;
    }
  if (!owner) return 0;
  if (claimed) *claimed = 1;
  // The finding's own answer: a repair that changed nothing is not reported
  // as done, and the item stays in the host's list.
  const int result = owner->Fix() ? 1 : 0;
  // Runs whatever Fix answered, so a failed repair is also followed by the rebuild.
  if (m_ieLinks)
    if (FixRepairHook rebuild = FixGroups().ShortcutRebuild()) rebuild(*this);
  return result;
}

// ---------------------------------------------------------------------------
// Detail-line helpers

std::string RegistryPathLine(const CHijackItem& item) {
  return FormatText(kItemTextSize * 2, kFmtRegistryPath, RootShortName(item.m_rootKey), item.m_text7);
}

int FillValueLines(const CHijackItem& item, int first) {
  if (item.m_valueName[0] == '\0' && item.m_value[0] == '\0') return first;
  HIJACK_INFO* record = item.m_info;
  SetTextF(record->details[first], kFmtRegistryName, item.m_valueName[0] ? item.m_valueName : "(Default)");
  if (item.m_valueType == 1 || item.m_valueType == platform::kRegMultiSz) {
    SetTextF(record->details[first + 1], kFmtRegistryText, item.m_value);
  } else {
    uint32_t number = 0;
    // For a number, m_value holds the raw bytes and not digits; memcpy reads them without relying
    // on the buffer's alignment.
    std::memcpy(&number, item.m_value, sizeof number);
    SetTextF(record->details[first + 1], kFmtRegistryNumber, number);
  }
  return first + 2;
}

}  // namespace talvor
