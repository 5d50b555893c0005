// Code loaded into every networked or windowed process: the Winsock service
// providers (O10, shown but never repaired, as removing one can cut the
// machine off the network) and the AppInit_DLLs value (O20, repaired by
// emptying it).
#include <memory>
#include <string>
#include <vector>

#include "engine/hijack_record.h"
#include "engine/item_types.h"
#include "engine/vocabulary.h"
#include "platform/platform.h"
#include "platform/winsock.h"
#include "scanners/browser/settings/findings.h"
#include "scanners/browser/settings/fix_module.h"
#include "system/file_facts.h"
#include "system/paths.h"

namespace talvor {
namespace {

constexpr uint32_t kTypeProvider = 92;
constexpr uint32_t kTypeAppInit = 121;
const char kWindowsKey[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
const char kRepairRestore[] = "如果您选择修复此项，我们将此项恢复为默认值";
const char kFmtFile[] = "文件:%s";

// The installed providers; the provider findings point into it, and the
// module keeps it until its findings are cleared.
class CLspList : public CFixScanState {
 public:
  std::vector<platform::WinsockProvider> m_entries;
};

// Refers to a provider by list and index and owns neither. It must not outlive the list, which is
// why the list is handed to the module as scan state. It defines no repair of its own.
class CLspFinding : public CHijackItem {
 public:
  CLspFinding(uint32_t type, int32_t level, const CLspList* list, uint32_t index) : m_list(list), m_index(index) {
    m_type = type;
    m_level = level;
  }
  const CLspList* m_list;
  uint32_t m_index;
};

void ScanWinsockProviders(CFixModule& module) {
  auto list = std::make_unique<CLspList>();
  // A catalogue that cannot be read gives no providers.
  if (platform::Get().System().EnumWinsockProviders(&list->m_entries) != platform::kErrorSuccess)
    list->m_entries.clear();
  // The plain pointer is taken before the move, which empties the unique_ptr. The list object
  // itself stays at the same address, so the pointer remains good for the loop and the findings.
  const CLspList* kept = list.get();
  module.KeepState(std::move(list));

  for (uint32_t index = 0; index < kept->m_entries.size(); ++index) {
    const platform::WinsockProvider& entry = kept->m_entries[index];
    auto finding = std::make_unique<CLspFinding>(kTypeProvider, 3, kept, index);
    // Catalogue paths may contain environment variables, as in %SystemRoot%\system32\mswsock.dll,
    // so the path is expanded before it is used to look up the file. The data text is then copied
    // from the value, keeping both identical.
    CopyItemText(finding->m_value, ExpandedCopy(entry.path));
    CopyItemText(finding->m_data, finding->m_value);
    CopyItemText(finding->m_desc, entry.protocolName);
    CopyItemText(finding->m_classId, platform::ProviderIdText(entry.providerId));
    finding->Finalize();

    HIJACK_INFO* record = finding->m_info;
    // The name shown is the provider's protocol name, not the item type's name, so that several
    // providers can be told apart.
    SetText(record->name, finding->m_desc);
    std::string description;
    // The description comes from the version information of the provider's file, hence the need
    // for the expanded path.
    FileVersionStrings(finding->m_data, &description, kItemTextSize, nullptr, 0);
    SetText(record->description, description);
    SetText(record->data, finding->m_data);
    SetText(record->filePath, finding->m_data);
    SetText(record->clsid, finding->m_classId);
    module.LowerLevelForSuiteFile(record, finding->m_data);
    SetTextF(record->details[0], kFmtName, Text(record->name));
    SetTextF(record->details[1], kFmtGroup, Text(record->groupCode), GetGroupName(record->group));
    SetTextF(record->details[2], kFmtDescription, Text(record->description));
    SetTextF(record->details[3], kFmtFile, Text(record->data));
    // Takes the place of a repair method line: the advice tells the user why the item is not
    // repaired.
    SetText(record->details[kAdviceLine], kAdviceRefuseNetwork);
    module.AddFinding(std::move(finding));
  }
}

void ScanAppInitDlls(CFixModule& module) {
  auto finding = CRegValueFinding::StringDefault(kTypeAppInit, 3, platform::kHkeyLocalMachine, kWindowsKey,
                                                 "AppInit_DLLs", "");
  // An empty value is not copied, so the data text stays as StringDefault left it.
  if (finding->m_value[0]) CopyItemText(finding->m_data, finding->m_value);
  finding->Finalize();

  HIJACK_INFO* record = finding->m_info;
  SetText(record->name, ItemTypeName(kTypeAppInit));
  SetText(record->description, finding->m_data);
  SetText(record->data, finding->m_data);
  module.LowerLevelForSuiteFile(record, finding->m_data);
  SetText(record->repairMethod, kRepairRestore);
  SetTextF(record->details[0], kFmtName, Text(record->name));
  SetTextF(record->details[1], kFmtGroup, Text(record->groupCode), GetGroupName(record->group));
  SetTextF(record->details[2], kFmtFilePath, Text(record->description));
  SetText(record->details[3], RegistryPathLine(*finding));
  FillValueLines(*finding, 4);
  SetTextF(record->details[15], kFmtRepairMethod, Text(record->repairMethod));
  module.AddFinding(std::move(finding));
}

}  // namespace

// The two scans are registered under separate identifiers and share no state, so neither depends
// on the other having run.
TALVOR_FIX_GROUP(winsock_appinit) {
  group.Add(FixScan::kWinsockProviders, &ScanWinsockProviders);
  group.Add(FixScan::kAppInitDlls, &ScanAppInitDlls);
}

}  // namespace talvor
