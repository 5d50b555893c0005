// The report line and the machine line of a service.
#include <cstdio>
#include <limits>
#include <string>

#include "engine/hijack_record.h"
#include "engine/settings.h"
#include "engine/vocabulary.h"
#include "scanners/system/srv_module.h"
#include "system/display_text.h"
#include "system/file_facts.h"
#include "system/paths.h"

namespace talvor {

namespace {

constexpr size_t kFactBuffer = 260;
// The machine line is never cut: a long name must not cost the line its end,
// which the reader needs to find the next line.
constexpr size_t kMachineLineUncut = std::numeric_limits<size_t>::max();

// The file the machine line describes: the record's file, else the command
// without its options when that names a file, else the command itself.
std::string MachineLinePath(const HIJACK_INFO& item) {
  const std::string filePath = Text(item.filePath);
  if (filePath.size() > 3) return filePath;
  const std::string data = Text(item.data);
  std::string cut = data.substr(0, data.find('/'));
  cut = cut.substr(0, cut.find(" -"));
  if (FileExists(cut)) return cut;
  return data;
}

}  // namespace

int CSrvModule::WriteReportLine(const HIJACK_INFO* item, char* buffer, size_t size) {
  if (!item || !buffer || size == 0 || item->group != kSrvGroup) return 0;
  std::string description = Text(item->description);
  if (description.empty())
    FileVersionStrings(Text(item->filePath), &description, kFactBuffer, nullptr, 0);
  bool running = false;
  const std::string state = ServiceStateText(Text(item->name), &running);
  const char* format = !Settings().reportColor
                           ? "O23 - %s - Service: %s [%s] - %s - (%s)\r\n"
                           : running ? "[color=sienna]O23 - %s - Service: %s [%s] - %s - (%s)[/color]\r\n"
                                     : "[color=slategray]O23 - %s - Service: %s [%s] - %s - (%s)[/color]\r\n";
  // Names, descriptions and commands come from the machine: shown escaped,
  // so that a line break in them cannot make up a report line of its own.
  std::snprintf(buffer, size, format, GetLevelName(item->level), DisplayText(Text(item->name)).c_str(),
                DisplayText(description).c_str(), DisplayText(Text(item->data)).c_str(), state.c_str());
  buffer[size - 1] = '\0';
  return 1;
}

int CSrvModule::WriteMachineLine(const HIJACK_INFO* item, std::string* out) {
  if (!item || !out || item->group != kSrvGroup) return 0;
  const std::string path = MachineLinePath(*item);
  std::string version, md5, company, description;
  FileVersion(path, &version, kFactBuffer);
  FileMd5Hex(Text(item->filePath), &md5, 33, kMd5LimitDefault);
  FileVersionStrings(path, &description, kFactBuffer, &company, kFactBuffer);
  *out += FormatText(kMachineLineUncut, "O23 - SERVICE:%s|%s|%s|%u|%s|%s|%s|\r\n", Text(item->name),
                     path.c_str(), version.c_str(), FileSize(path), md5.c_str(), company.c_str(),
                     description.c_str());
  return 1;
}

}  // namespace talvor
