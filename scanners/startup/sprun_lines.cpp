// The report line and the machine line of a special autorun.
#include <cstdio>
#include <limits>
#include <string>

#include "engine/hijack_record.h"
#include "engine/vocabulary.h"
#include "scanners/startup/sprun_module.h"
#include "system/display_text.h"
#include "system/file_facts.h"
#include "system/paths.h"
#include "system/registry.h"

namespace talvor {

namespace {

constexpr size_t kFactBuffer = 260;
// The machine line is never cut: the reader needs its end to find the next.
constexpr size_t kMachineLineUncut = std::numeric_limits<size_t>::max();

// "HKLM\..\Winlogon": the root and the last part of the key.
std::string Place(const HIJACK_INFO& item) {
  const std::string keyPath = Text(item.keyPath);
  const size_t slash = keyPath.rfind('\\');
  const std::string tail = slash == std::string::npos ? std::string() : keyPath.substr(slash);
  return std::string(RootShortName(item.rootKey)) + "\\.." + tail;
}

}  // namespace

int CSpRunModule::WriteReportLine(const HIJACK_INFO* item, char* buffer, size_t size) {
  if (!item || !buffer || size == 0 || item->group != kSpRunGroup) return 0;
  std::string description = Text(item->description);
  if (description.empty()) FileVersionStrings(Text(item->filePath), &description, kFactBuffer, nullptr, 0);
  // Machine text is shown escaped: a line break in a value cannot make up a
  // report line of its own.
  std::snprintf(buffer, size, "O30 - %s - %s: [%s] [%s] %s\r\n", GetLevelName(item->level),
                DisplayText(Place(*item)).c_str(), DisplayText(Text(item->name)).c_str(),
                DisplayText(description).c_str(), DisplayText(Text(item->data)).c_str());
  buffer[size - 1] = '\0';
  return 1;
}

int CSpRunModule::WriteMachineLine(const HIJACK_INFO* item, std::string* out) {
  if (!item || !out || item->group != kSpRunGroup) return 0;
  const std::string filePath = Text(item->filePath);
  std::string version, md5, company, description;
  FileVersion(filePath, &version, kFactBuffer);
  FileMd5Hex(filePath, &md5, 33, kMd5LimitDefault);
  FileVersionStrings(filePath, &description, kFactBuffer, &company, kFactBuffer);
  *out += FormatText(kMachineLineUncut, "O30 - SEPRUN:%s|%s|%s|%s\\%s|%s|%u|%s|%s|%s|\r\n", Text(item->name),
                     Text(item->data), filePath.c_str(), RootLongName(item->rootKey), Text(item->keyPath),
                     version.c_str(), FileSize(filePath), md5.c_str(), company.c_str(), description.c_str());
  return 1;
}

}  // namespace talvor
