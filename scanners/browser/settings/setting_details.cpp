#include "scanners/browser/settings/setting_details.h"

#include "engine/hijack_record.h"
#include "engine/vocabulary.h"

namespace talvor {

const char kRepairRestoreDefault[] = "如果您选择修复此项，我们将此项恢复为默认值";
const char kRepairDeleteItem[] = "如果您选择修复此项，我们将删除此项";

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

}  // namespace talvor
