// The report line and the machine line of a process.
#include <cstdio>
#include <limits>
#include <string>

#include "engine/hijack_record.h"
#include "engine/vocabulary.h"
#include "scanners/system/task_module.h"
#include "system/display_text.h"
#include "system/file_facts.h"
#include "system/paths.h"

namespace talvor {

namespace {
constexpr size_t kFactBuffer = 260;
constexpr size_t kMachineLineUncut = std::numeric_limits<size_t>::max();
}  // namespace

int CTaskModule::WriteReportLine(const HIJACK_INFO* item, char* buffer, size_t size) {
  if (!item || !buffer || size == 0 || item->group != kTaskGroup) return 0;
  std::string description = Text(item->description);
  if (description.empty())
    FileVersionStrings(Text(item->filePath), &description, kFactBuffer, nullptr, 0);
  // Names and command lines come from the machine: shown escaped, so that a
  // line break in them cannot make up a report line of its own.
  std::snprintf(buffer, size, "100 - %s - Process: %s [%s] - %s\r\n", GetLevelName(item->level),
                DisplayText(Text(item->name)).c_str(), DisplayText(description).c_str(),
                DisplayText(Text(item->value)).c_str());
  buffer[size - 1] = '\0';
  return 1;
}

int CTaskModule::WriteMachineLine(const HIJACK_INFO* item, std::string* out) {
  if (!item || !out || item->group != kTaskGroup) return 0;
  const std::string filePath = Text(item->filePath);
  if (filePath.size() >= 3 && filePath[1] != ':') return 0;
  std::string version, md5, company, description;
  FileVersion(filePath, &version, kFactBuffer);
  FileMd5Hex(filePath, &md5, 33, kMd5LimitDefault);
  FileVersionStrings(filePath, &description, kFactBuffer, &company, kFactBuffer);
  *out += FormatText(kMachineLineUncut, "O24 - PROCESS:%s|%s|%s|%u|%s|%s|%s|\r\n", Text(item->name),
                     filePath.c_str(), version.c_str(), FileSize(filePath), md5.c_str(), company.c_str(),
                     description.c_str());
  return 1;
}

}  // namespace talvor
