// The report line and the machine line of a browser plug-in.
#include <cstdio>
#include <limits>
#include <string>

#include "engine/hijack_record.h"
#include "engine/vocabulary.h"
#include "scanners/browser/plugins/clsid_module.h"
#include "system/display_text.h"
#include "system/file_facts.h"
#include "system/paths.h"

namespace talvor {

namespace {

constexpr size_t kFactBuffer = 260;
// The machine line is never cut: its reader needs the line's end to find
// the next line.
constexpr size_t kMachineLineUncut = std::numeric_limits<size_t>::max();

// The line of the item's group, or null when the module writes none for it.
const char* ReportFormat(const HIJACK_INFO& item) {
  switch (item.group) {
    case kGroupHelperObject: return "O2 - %s - BHO: (%s) - [%s] - %s - %s\r\n";
    case kGroupToolbar: return "O3 - %s - Toolbar: (%s) - [%s] - %s - %s\r\n";
    case kGroupSearchHook: return "R3 - %s - URLSearchHook: (%s) - [%s] - %s - %s\r\n";
    default: return nullptr;
  }
}

const char* MachinePrefix(const HIJACK_INFO& item) {
  switch (item.group) {
    case kGroupHelperObject: return "O2 - BHO:";
    case kGroupToolbar: return "O3 - TOOLBAR:";
    case kGroupSearchHook: return "R3 - URLHOOK:";
    default: return nullptr;
  }
}

bool Unreported(const HIJACK_INFO& item) { return EqualsNoCase(Text(item.clsid), kSuiteUnreportedClassId); }

}  // namespace

int CClsidModule::WriteReportLine(const HIJACK_INFO* item, char* buffer, size_t size) {
  if (!item || !buffer || size == 0) return 0;
  const char* format = ReportFormat(*item);
  if (!format || Unreported(*item)) return 0;
  // Names, class identifiers and paths come from the machine: shown escaped,
  // so that a line break in a value name cannot make up a report line.
  std::snprintf(buffer, size, format, GetLevelName(item->level), DisplayText(Text(item->name)).c_str(),
                DisplayText(Text(item->description)).c_str(), DisplayText(Text(item->clsid)).c_str(),
                DisplayText(Text(item->filePath)).c_str());
  buffer[size - 1] = '\0';
  return 1;
}

int CClsidModule::WriteMachineLine(const HIJACK_INFO* item, std::string* out) {
  if (!item || !out) return 0;
  const char* prefix = MachinePrefix(*item);
  if (!prefix || Unreported(*item)) return 0;
  const std::string filePath = Text(item->filePath);
  std::string version, md5, company, description;
  FileVersion(filePath, &version, kFactBuffer);
  FileMd5Hex(filePath, &md5, 33, kMd5LimitDefault);
  FileVersionStrings(filePath, &description, kFactBuffer, &company, kFactBuffer);
  *out += FormatText(kMachineLineUncut, "%s%s|%s|%s|%s|%u|%s|%s|%s|\r\n", prefix, Text(item->name),
                     filePath.c_str(), Text(item->clsid), version.c_str(), FileSize(filePath), md5.c_str(),
                     company.c_str(), description.c_str());
  return 1;
}

}  // namespace talvor
