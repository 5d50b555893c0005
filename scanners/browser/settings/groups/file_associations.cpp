// What the shell runs for program and page files (O22): the open commands of
// .exe, .com, .bat, .pif, .scr, .reg, .hlp and .hta files and the class of
// .htm and .html files. A changed command runs another program first each
// time such a file is opened; the repair writes the stock command back.
#include <memory>
#include <string>

#include "engine/hijack_record.h"
#include "engine/item_types.h"
#include "engine/vocabulary.h"
#include "scanners/browser/settings/findings.h"
#include "scanners/browser/settings/setting_details.h"
#include "system/paths.h"
#include "system/registry.h"

namespace talvor {
namespace {

using platform::kHkeyClassesRoot;

constexpr int32_t kLevel = 3;
// The maker's browser takes over web pages with its own class: not a hijack.
const char kMakerPageClass[] = "Lumiourl";
const char kOpenCommand[] = "\\shell\\open\\command";

enum class Place {
  kClassCommand,  // the open command of the class the extension names
  kFixedCommand,  // the open command of a fixed class
  kExtension,     // the extension's own default value (its class)
};

struct AssociationRow {
  uint32_t type;
  const char* extension;
  Place place;
  const char* stock;       // placeholders expanded before use
  const char* fixedClass;  // for kFixedCommand
};

const AssociationRow kAssociations[] = {
    {141, ".exe", Place::kClassCommand, "\"%1\" %*", nullptr},
    {142, ".com", Place::kClassCommand, "\"%1\" %*", nullptr},
    {143, ".bat", Place::kClassCommand, "\"%1\" %*", nullptr},
    {144, ".pif", Place::kClassCommand, "\"%1\" %*", nullptr},
    {145, ".scr", Place::kClassCommand, "\"%1\" /S", nullptr},
    {146, ".reg", Place::kFixedCommand, "regedit.exe \"%1\"", "regfile"},
    {148, ".hlp", Place::kClassCommand, "%WinSystem%\\winhlp32.exe %1", nullptr},
    {167, ".hta", Place::kClassCommand, "%WinSystem%\\mshta.exe \"%1\" %*", nullptr},
    {149, ".htm", Place::kExtension, "htmlfile", nullptr},
    {150, ".html", Place::kExtension, "htmlfile", nullptr},
};

void FillDetails(CHijackItem& finding) {
  HIJACK_INFO* record = finding.m_info;
  SetText(record->name, ItemTypeName(finding.m_type));
  SetText(record->description, finding.m_data);
  SetText(record->data, finding.m_data);
  SetText(record->keyPath, finding.m_desc);
  FillRegistryDetails(finding, kFmtFilePath, kRepairRestoreDefault);
}

void ScanFileAssociations(CFixModule& module) {
  for (const AssociationRow& row : kAssociations) {
    std::string key;
    switch (row.place) {
      case Place::kClassCommand: {
        // An extension without a class has no command to check.
        const std::string fileClass = ReadText(kHkeyClassesRoot, row.extension, "");
        if (fileClass.empty()) continue;
        key = fileClass + kOpenCommand;
        break;
      }
      case Place::kFixedCommand: key = std::string(row.fixedClass) + kOpenCommand; break;
      case Place::kExtension: key = row.extension; break;
    }
    auto finding = CRegValueFinding::StringDefault(row.type, kLevel, kHkeyClassesRoot, key, "", ExpandedCopy(row.stock));
    if (row.place == Place::kExtension && EqualsNoCase(finding->m_value, kMakerPageClass)) {
      // Dropped before the module keeps it: its record is freed here.
      DestroyRecord(finding->m_info);
      continue;
    }
    if (finding->m_level != 0) {
      CopyItemText(finding->m_data, ExpandedCopy(finding->m_value));
      CopyItemText(finding->m_desc, row.extension);
    }
    FinalizeAndKeep(module, std::move(finding), FillDetails);
  }
}

}  // namespace

TALVOR_FIX_GROUP(file_associations) { group.Add(FixScan::kFileAssociations, &ScanFileAssociations); }

}  // namespace talvor
