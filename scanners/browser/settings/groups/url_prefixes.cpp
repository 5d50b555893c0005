// URL prefixes (O13): the schemes the browser puts before an address typed
// without one. A changed prefix sends every such address through another
// site; the repair writes the stock prefix back.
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
const char kDefaultPrefixKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\URL\\DefaultPrefix";
const char kPrefixesKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\URL\\Prefixes";
const char kRepairMethod[] = "如果您选择修复此项，我们将删除该URL";

// One prefix to check under HKEY_LOCAL_MACHINE: where it is stored and the text it should hold.
struct PrefixRow {
  uint32_t type;
  const char* key;
  const char* value;  // "" for the default value
  const char* stock;
};

const PrefixRow kPrefixes[] = {
    {95, kDefaultPrefixKey, "", "http://"}, {96, kPrefixesKey, "ftp", "ftp://"},
    {97, kPrefixesKey, "gopher", "gopher://"}, {98, kPrefixesKey, "home", "http://"},
    {99, kPrefixesKey, "mosaic", "http://"},   {100, kPrefixesKey, "www", "http://"},
};

void FillDetails(CHijackItem& finding) {
  HIJACK_INFO* record = finding.m_info;
  SetText(record->name, ItemTypeName(finding.m_type));
  SetText(record->description, FindingValueText(finding));
  SetText(record->value, Text(record->backupPath));
  FillHeadLines(finding);
  SetTextF(record->details[2], kFmtCurrentValue, Text(record->description));
  SetTextF(record->details[3], kFmtDefaultValue, Text(record->value));
  SetText(record->details[4], RegistryPathLine(finding));
  // Starts at 5 because the head lines and the three lines above occupy 0 to 4.
  FillValueLines(finding, 5);
  FillRepairLine(finding, kRepairMethod);
}

// Every row goes to StringDefault without a comparison here, and FillDetails is handed on as the
// callback that fills each record.
void ScanUrlPrefixes(CFixModule& module) {
  for (const PrefixRow& row : kPrefixes)
    FinalizeAndKeep(module,
                    CRegValueFinding::StringDefault(row.type, kLevel, platform::kHkeyLocalMachine, row.key,
                                                    row.value, row.stock),
                    FillDetails);
}

}  // namespace

TALVOR_FIX_GROUP(url_prefixes) { group.Add(FixScan::kUrlPrefixes, &ScanUrlPrefixes); }

}  // namespace talvor
