// Per-site cookie decisions (O24): sites the user's privacy settings always
// accept ("Trusted Cookies") or always block ("Restricted Cookies"). An
// always-accepted site can track the user past the privacy level. The repair
// deletes the site's decision.
#include <memory>
#include <string>

#include "engine/hijack_record.h"
#include "engine/item_types.h"
#include "engine/vocabulary.h"
#include "scanners/browser/settings/findings.h"
#include "scanners/browser/settings/setting_details.h"
#include "system/registry.h"

namespace talvor {
namespace {

const char kHistoryKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\P3P\\History";
// The site key's default value: the decision.
constexpr uint32_t kAlwaysAccept = 1;
constexpr uint32_t kAlwaysBlock = 5;

void FillDetails(CHijackItem& finding) {
  HIJACK_INFO* record = finding.m_info;
  SetText(record->name, finding.m_desc);
  SetText(record->description, finding.m_text8);
  FillHeadLines(finding);
  SetTextF(record->details[2], kFmtDescription, Text(record->description));
  SetText(record->details[3], RegistryPathLine(finding));
  FillRepairLine(finding, kRepairDelete);
}

void ScanCookies(CFixModule& module) {
  for (auto [type, root] : {std::pair<uint32_t, platform::RootKey>{139, platform::kHkeyLocalMachine},
                            {140, platform::kHkeyCurrentUser}}) {
    CRegKeyEnum sites(root, kHistoryKey);
    for (uint32_t index = 0; sites.Next(index); ++index) {
      const std::string key = SubkeyPath(kHistoryKey, sites.Name());
      uint32_t decision = 0;
      if (!ReadDword(root, key, "", &decision)) continue;
      if (decision != kAlwaysAccept && decision != kAlwaysBlock) continue;
      const bool accepted = decision == kAlwaysAccept;
      auto finding = std::make_unique<CRegKeyFinding>(type, accepted ? 3 : 1, root, key);
      CopyItemText(finding->m_text8, accepted ? "Trusted Cookies" : "Restricted Cookies");
      CopyItemText(finding->m_desc, sites.Name());
      FinalizeAndKeep(module, std::move(finding), FillDetails);
    }
  }
}

}  // namespace

TALVOR_FIX_GROUP(cookies) { group.Add(FixScan::kCookies, &ScanCookies); }

}  // namespace talvor
