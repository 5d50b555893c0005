// Browser helper objects (O2) and toolbars (O3) that the plug-in scan does not
// rate safe, listed again as registrations this module can remove: the helper
// object's key or the toolbar's value. Unlike the plug-in module's own items,
// these leave the server file in place, and their records carry no class
// identifier, so the plug-in module's repair declines them and this module's
// repair takes them; the plug-in module's writers still write their report
// lines (groups 58 and 59).
//
// In a scan that runs both stages such a plug-in is listed twice: by the
// plug-in module (whose repair deletes its file too) and here (whose repair
// deletes only the registration).
#include <memory>
#include <string>
#include <vector>

#include "engine/hijack_record.h"
#include "engine/item_types.h"
#include "engine/vocabulary.h"
#include "scanners/browser/plugins/clsid_module.h"
#include "scanners/browser/settings/findings.h"
#include "scanners/browser/settings/setting_details.h"
#include "system/paths.h"
#include "system/registry.h"

namespace talvor {
namespace {

using platform::kHkeyLocalMachine;

constexpr uint32_t kTypeHelperObject = 45;
constexpr uint32_t kTypeToolbar = 47;
constexpr int32_t kLevel = 4;

const char kHelperDescription[] = "修复浏览器插件";

enum class Kind { kHelperObject, kToolbar };

// The plug-in module's records of one scan, destroyed with it.
class CPluginScan {
 public:
  CPluginScan() {
    CClsidModule plugins;
    plugins.Load(m_records);
  }
  ~CPluginScan() {
    for (HIJACK_INFO* record : m_records) DestroyRecord(record);
  }
  CPluginScan(const CPluginScan&) = delete;
  CPluginScan& operator=(const CPluginScan&) = delete;
  const std::vector<HIJACK_INFO*>& Records() const { return m_records; }

 private:
  std::vector<HIJACK_INFO*> m_records;
};

void FillDetails(CHijackItem& finding) {
  HIJACK_INFO* record = finding.m_info;
  SetText(record->name, ItemTypeName(finding.m_type));
  SetText(record->description, finding.m_value[0] ? finding.m_value : finding.m_classId);
  SetText(record->filePath, finding.m_data);
  FillRegistryDetails(finding, kFmtDescription, kRepairDeleteUrl);
}

void AddPlugin(CFixModule& module, Kind kind, const HIJACK_INFO& record) {
  const std::string classId = Text(record.clsid);
  std::unique_ptr<CHijackItem> finding;
  std::string key;
  if (kind == Kind::kHelperObject) {
    key = SubkeyPath(kHelperObjectsKey, classId);
    finding = std::make_unique<CRegKeyFinding>(kTypeHelperObject, kLevel, record.rootKey, key);
  } else {
    key = kToolbarKey;
    finding = CRegValueFinding::StringDelete(kTypeToolbar, kLevel, record.rootKey, key, classId);
  }
  // Where a downloaded plug-in came from, when its installer recorded it.
  const std::string codeBase = ReadText(kHkeyLocalMachine, key, "CODEBASE");
  const std::string inf = ReadText(kHkeyLocalMachine, key, "INF");
  CClsidInfo info(classId);
  if (info.Registered()) {
    CopyItemText(finding->m_classId, info.ClassId());
    CopyItemText(finding->m_data, info.ServerFile());
    CopyItemText(finding->m_value, info.Name());
    if (kind == Kind::kHelperObject) CopyItemText(finding->m_desc, info.Name());
  } else {
    CopyItemText(finding->m_desc, classId);
    CopyItemText(finding->m_classId, classId);
    CopyItemText(finding->m_data, inf);
  }
  CopyItemText(finding->m_default, codeBase);
  if (kind == Kind::kHelperObject) CopyItemText(finding->m_desc, kHelperDescription);
  FinalizeAndKeep(module, std::move(finding), FillDetails);
}

void ScanPlugins(CFixModule& module, Kind kind) {
  const char* code = kind == Kind::kHelperObject ? "O2" : "O3";
  CPluginScan scan;
  for (const HIJACK_INFO* record : scan.Records()) {
    if (!EqualsNoCase(Text(record->groupCode), code) || record->level == kLevelSafe) continue;
    AddPlugin(module, kind, *record);
  }
}

void ScanUnsafeHelpers(CFixModule& module) { ScanPlugins(module, Kind::kHelperObject); }
void ScanUnsafeToolbars(CFixModule& module) { ScanPlugins(module, Kind::kToolbar); }

}  // namespace

TALVOR_FIX_GROUP(unsafe_plugins) {
  group.Add(FixScan::kUnsafeHelpers, &ScanUnsafeHelpers);
  group.Add(FixScan::kUnsafeToolbars, &ScanUnsafeToolbars);
}

}  // namespace talvor
