// The report line and the machine line of a startup entry.
#include <cstdio>
#include <limits>
#include <string>

#include "engine/hijack_record.h"
#include "engine/vocabulary.h"
#include "scanners/startup/run_module.h"
#include "system/display_text.h"
#include "system/file_facts.h"
#include "system/paths.h"
#include "system/registry.h"

namespace talvor {

namespace {

constexpr size_t kFactBuffer = 260;
// The machine line is never cut: a long value name must not cost the line
// its end, which the reader needs to find the next line.
constexpr size_t kMachineLineUncut = std::numeric_limits<size_t>::max();

// "HKLM\..\Run" for a registry entry, "Startup folder" for a file.
std::string Place(const HIJACK_INFO& item) {
  if (!item.rootKey) return "Startup folder";
  const std::string keyPath = Text(item.keyPath);
  const size_t slash = keyPath.rfind('\\');
  const std::string tail = slash == std::string::npos ? std::string() : keyPath.substr(slash);
  return std::string(RootShortName(item.rootKey)) + "\\.." + tail;
}

}  // namespace

int CRunModule::WriteReportLine(const HIJACK_INFO* item, char* buffer, size_t size) {
  if (!item || !buffer || size == 0 || item->group != kRunGroup) return 0;
  std::string description = Text(item->description);
  if (description.empty())
    FileVersionStrings(Text(item->filePath), &description, kFactBuffer, nullptr, 0);
  const char* command = item->kind == kRunKindFile ? Text(item->filePath) : Text(item->data);
  // Names, data and paths come from the machine: shown escaped, so that a
  // line break in a value name cannot make up a report line of its own.
  std::snprintf(buffer, size, "O4 - %s - %s: [%s] [%s] %s\r\n", GetLevelName(item->level),
                DisplayText(Place(*item)).c_str(), DisplayText(Text(item->name)).c_str(),
                DisplayText(description).c_str(), DisplayText(command).c_str());
  buffer[size - 1] = '\0';
  return 1;
}

int CRunModule::WriteMachineLine(const HIJACK_INFO* item, std::string* out) {
  if (!item || !out || item->group != kRunGroup) return 0;
  const std::string filePath = Text(item->filePath);
  std::string version, md5, company, description;
  FileVersion(filePath, &version, kFactBuffer);
  FileMd5Hex(filePath, &md5, 33, kMd5LimitReport);
  FileVersionStrings(filePath, &description, kFactBuffer, &company, kFactBuffer);
  *out += FormatText(kMachineLineUncut, "O4 - AUTORUN:%s|%s|%s|%s\\%s|%s|%u|%s|%s|%s|\r\n",
                     Text(item->name), Text(item->data), filePath.c_str(), RootLongName(item->rootKey),
                     Text(item->keyPath), version.c_str(), FileSize(filePath), md5.c_str(),
                     company.c_str(), description.c_str());
  return 1;
}

}  // namespace talvor
