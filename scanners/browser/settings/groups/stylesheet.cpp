// The user stylesheet (O19): a switched-on "Use My Stylesheet" makes the
// browser lay every page out with the named file, which can hide or add page
// content. The repair deletes the switch and the stylesheet value.
#include <memory>
#include <string>

#include "engine/hijack_record.h"
#include "engine/item_types.h"
#include "engine/vocabulary.h"
#include "scanners/browser/settings/findings.h"
#include "scanners/browser/settings/setting_details.h"

namespace talvor {
namespace {

constexpr int32_t kLevel = 4;
const char kStylesKey[] = "Software\\Microsoft\\Internet Explorer\\Styles";

void FillDetails(CHijackItem& finding) {
  HIJACK_INFO* record = finding.m_info;
  SetText(record->name, ItemTypeName(finding.m_type));
  SetText(record->description, finding.m_data);
  SetText(record->data, finding.m_data);
  // The report lines show the stylesheet from the record's value.
  SetText(record->value, finding.m_data);
  FillRegistryDetails(finding, kFmtFilePath, kRepairRestoreDefault);
}

void ScanStylesheet(CFixModule& module) {
  for (auto [type, root] : {std::pair<uint32_t, platform::RootKey>{119, platform::kHkeyLocalMachine},
                            {120, platform::kHkeyCurrentUser}}) {
    auto finding = std::make_unique<CRegSwitchFinding>(type, kLevel, root, kStylesKey, "Use My Stylesheet", 1, 0,
                                                       root, kStylesKey, "User Stylesheet", nullptr);
    CopyItemText(finding->m_data, finding->m_value);
    FinalizeAndKeep(module, std::move(finding), FillDetails);
  }
}

}  // namespace

TALVOR_FIX_GROUP(stylesheet) { group.Add(FixScan::kStylesheet, &ScanStylesheet); }

}  // namespace talvor
