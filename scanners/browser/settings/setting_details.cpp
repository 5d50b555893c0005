#include "scanners/browser/settings/setting_details.h"

#include "engine/hijack_record.h"
#include "engine/vocabulary.h"
#include "scanners/browser/settings/fix_module.h"

namespace talvor {

const char kRepairRestoreDefault[] = "如果您选择修复此项，我们将此项恢复为默认值";
const char kRepairDeleteUrl[] = "如果您选择修复此项，我们将删除该URL及IP";

void FillHeadLines(CHijackItem& finding) {
  HIJACK_INFO* record = finding.m_info;
  SetTextF(record->details[0], kFmtName, Text(record->name));
  SetTextF(record->details[1], kFmtGroup, Text(record->groupCode), GetGroupName(record->group));
}

void FillRepairLine(CHijackItem& finding, const char* repairMethod) {
  HIJACK_INFO* record = finding.m_info;
  SetText(record->repairMethod, repairMethod);
  SetTextF(record->details[15], kFmtRepairMethod, Text(record->repairMethod));
}

void FillRegistryDetails(CHijackItem& finding, const char* descriptionFormat, const char* repairMethod) {
  HIJACK_INFO* record = finding.m_info;
  FillHeadLines(finding);
  if (descriptionFormat) SetTextF(record->details[2], descriptionFormat, Text(record->description));
  SetText(record->details[3], RegistryPathLine(finding));
  FillValueLines(finding, 4);
  FillRepairLine(finding, repairMethod);
}

}  // namespace talvor
