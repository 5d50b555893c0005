// The pages behind about: addresses (O25): about:blank and the browser's
// error pages. A changed one shows another page wherever the browser opens
// a blank page or an error. The repair writes the stock page back.
#include <memory>
#include <string>

#include "engine/hijack_record.h"
#include "engine/item_types.h"
#include "engine/vocabulary.h"
#include "scanners/browser/settings/findings.h"
#include "scanners/browser/settings/setting_details.h"

namespace talvor {
namespace {

constexpr int32_t kLevel = 3;
const char kAboutKey[] = "SOFTWARE\\Microsoft\\Internet Explorer\\AboutURLs";

struct AboutRow {
  uint32_t type;
  const char* value;
  const char* stock;
};
const AboutRow kAboutPages[] = {
    {168, "blank", "res://mshtml.dll/blank.htm"},
    {169, "DesktopItemNavigationFailure", "res://shdoclc.dll/navcancl.htm"},
    {170, "mozilla", "res://mshtml.dll/about.moz"},
    {171, "NavigationCanceled", "res://shdoclc.dll/navcancl.htm"},
    {172, "NavigationFailure", "res://shdoclc.dll/navcancl.htm"},
    {173, "OfflineInformation", "res://shdoclc.dll/offcancl.htm"},
    {174, "PostNotCached", "res://mshtml.dll/repost.htm"},
};

void FillDetails(CHijackItem& finding) {
  HIJACK_INFO* record = finding.m_info;
  SetText(record->name, ItemTypeName(finding.m_type));
  SetText(record->description, finding.m_value);
  FillHeadLines(finding);
  SetTextF(record->details[2], kFmtCurrentValue, Text(record->description));
  SetTextF(record->details[3], kFmtDefaultValue, Text(record->backupPath));
  SetText(record->details[4], RegistryPathLine(finding));
  FillRepairLine(finding, kRepairRestoreDefault);
}

void ScanAboutUrls(CFixModule& module) {
  for (const AboutRow& row : kAboutPages)
    FinalizeAndKeep(module,
                    CRegValueFinding::StringDefault(row.type, kLevel, platform::kHkeyLocalMachine, kAboutKey,
                                                    row.value, row.stock),
                    FillDetails);
}

}  // namespace

TALVOR_FIX_GROUP(about_urls) { group.Add(FixScan::kAboutUrls, &ScanAboutUrls); }

}  // namespace talvor
