// Detail-line pieces shared by the browser-setting groups that check values
// against their defaults or list registry entries (policies, extensions,
// unsafe plug-ins, prefixes, reset file, zones, stylesheet, cookies, about
// pages, legal notice, protocol commands, file associations).
#pragma once

#include <memory>
#include <utility>

#include "engine/hijack_item.h"
#include "scanners/browser/settings/fix_module.h"

namespace talvor {

// The repair texts of these groups.
extern const char kRepairRestoreDefault[];  // "如果您选择修复此项，我们将此项恢复为默认值"
extern const char kRepairDeleteUrl[];       // "如果您选择修复此项，我们将删除该URL及IP"

// Lines 0 and 1: "名称:%s" with the record's name and "组别:%s - %s" with the
// group code and the group's name.
void FillHeadLines(CHijackItem& finding);
// The record's repairMethod and line 15 "修复方式:%s".
void FillRepairLine(CHijackItem& finding, const char* repairMethod);
// The lines of a registry finding: the head lines, line 2 `descriptionFormat`
// with the record's description (left empty when null), line 3 the registry
// path, the value lines from line 4 and the repair line.
void FillRegistryDetails(CHijackItem& finding, const char* descriptionFormat, const char* repairMethod);

// Finalize, then `fill` (the group's record fields and lines), then the
// finding goes to the module's list. Returns the kept finding.
template <typename Fill>
CHijackItem* FinalizeAndKeep(CFixModule& module, std::unique_ptr<CHijackItem> finding, Fill fill) {
  finding->Finalize();
  fill(*finding);
  return module.AddFinding(std::move(finding));
}

}  // namespace talvor
