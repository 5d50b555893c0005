// The browser's reset file iereset.inf (O14): "Reset Web Settings" writes the
// start, search and safe-site values from this file, so a line changed to
// another address makes every reset install it. Each checked line of the file
// must continue with the stock text; the repair rewrites the lines that do not.
#include <memory>
#include <string>
#include <vector>

#include "engine/hijack_record.h"
#include "engine/item_types.h"
#include "engine/vocabulary.h"
#include "scanners/browser/settings/findings.h"
#include "scanners/browser/settings/setting_details.h"
#include "scanners/browser/settings/stock_pages.h"

namespace talvor {
namespace {

constexpr uint32_t kType = 101;
constexpr int32_t kLevel = 3;
const char kResetFile[] = "%SystemRoot%\\inf\\iereset.inf";

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

struct ResetLine {
  const char* prefix;
  std::string expected;
};

// The checked lines: each prefix with the rest it must have.
const std::vector<ResetLine>& ResetLines() {
  static const std::vector<ResetLine> kLines = {
      {"HKCU,\"Software\\Microsoft\\Internet Explorer\\Main\",\"Start Page\",0,", "%START_PAGE_URL%"},
      {"HKLM,\"Software\\Microsoft\\Internet Explorer\\Main\",\"Default_Page_URL\",0,", "%START_PAGE_URL%"},
      {"HKLM,\"Software\\Microsoft\\Internet Explorer\\Main\",\"Default_Search_URL\",0,", "%SEARCH_PAGE_URL%"},
      {"HKLM,\"Software\\Microsoft\\Internet Explorer\\Main\",\"Search Page\",0,", "%SEARCH_PAGE_URL%"},
      {"HKCU,\"Software\\Microsoft\\Internet Explorer\\Main\",\"Search Page\",0,", "%SEARCH_PAGE_URL%"},
      {"HKLM,\"Software\\Microsoft\\Internet Explorer\\Search\",\"SearchAssistant\",0,", Quoted(kStockAssistantUrl)},
      {"HKLM,\"Software\\Microsoft\\Internet Explorer\\Search\",\"CustomizeSearch\",0,", Quoted(kStockCustomiseUrl)},
      {"HKLM,\"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\SafeSites\",%SAFESITE_VALUE%,0,",
       Quoted(std::string("http://") + kVendorSearchHost + "/*")},
      {"START_PAGE_URL=", kVendorHomeUrl},
      {"SEARCH_PAGE_URL=", Quoted(kStockSearchUrl)},
      {"SAFESITE_VALUE=", Quoted(kVendorSearchHost)},
      {"MS_START_PAGE_URL=", Quoted(kStockStartUrl)},
  };
  return kLines;
}

void FillDetails(CHijackItem& finding) {
  HIJACK_INFO* record = finding.m_info;
  SetText(record->name, ItemTypeName(finding.m_type));
  SetText(record->data, finding.m_data);
  SetText(record->description, finding.m_value);
  FillHeadLines(finding);
  SetTextF(record->details[2], kFmtFilePath, Text(record->data));
  SetTextF(record->details[3], kFmtCurrentValue, Text(record->value));
  SetTextF(record->details[4], kFmtDefaultValue, Text(record->backupPath));
  FillRepairLine(finding, kRepairRestoreDefault);
}

void ScanIeReset(CFixModule& module) {
  for (const ResetLine& line : ResetLines())
    FinalizeAndKeep(module, std::make_unique<CTextLineFinding>(kType, kLevel, kResetFile, line.prefix, line.expected),
                    FillDetails);
}

}  // namespace

TALVOR_FIX_GROUP(ie_reset) { group.Add(FixScan::kIeReset, &ScanIeReset); }

}  // namespace talvor
