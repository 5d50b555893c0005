// The logon legal notice (O27): a caption or text that Windows shows before
// every logon, which adware uses for its messages. The repair empties it.
// Checked only with the extra browser scans.
#include <memory>
#include <string>

#include "engine/hijack_record.h"
#include "engine/item_types.h"
#include "engine/vocabulary.h"
#include "scanners/browser/settings/findings.h"
#include "scanners/browser/settings/setting_details.h"

namespace talvor {
namespace {

// Above the levels the default rules re-rate, so that no rule hides a notice.
constexpr int32_t kLevel = 5;
const char kWinlogonKey[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";

void FillDetails(CHijackItem& finding) {
  HIJACK_INFO* record = finding.m_info;
  SetText(record->name, ItemTypeName(finding.m_type));
  SetText(record->description, finding.m_value);
  SetText(record->data, finding.m_data);
  SetText(record->keyPath, finding.m_desc);
  // Line 2 stays empty.
  FillRegistryDetails(finding, nullptr, kRepairDelete);
}

void ScanLegalNotice(CFixModule& module) {
  for (auto [type, value] : {std::pair<uint32_t, const char*>{136, "LegalNoticeCaption"}, {137, "LegalNoticeText"}})
    FinalizeAndKeep(module,
                    CRegValueFinding::StringDefault(type, kLevel, platform::kHkeyLocalMachine, kWinlogonKey, value, ""),
                    FillDetails);
}

}  // namespace

TALVOR_FIX_GROUP(legal_notice) { group.Add(FixScan::kLegalNotice, &ScanLegalNotice); }

}  // namespace talvor
