// talvor list services: the engine's service listing.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "host_csv.h"
#include "host_text.h"
#include "listings.h"
#include "talvor/talvor.h"

namespace talvor_cli {
namespace {

// The start type as the service manager names it.
const char* StartName(uint32_t start) {
  switch (start) {
    case 0: return "boot";
    case 1: return "system";
    case 2: return "auto";
    case 3: return "demand";
    case 4: return "disabled";
    default: return "?";
  }
}

std::string Shown(const talvor_host::Json& item, const char* field) {
  return talvor_host::DisplayText(item.value(field, std::string()));
}

}  // namespace

int ListServices(ListFormat format) {
  ENGLIB_FUNCS table{};
  table.size = ENGLIB_FUNCS_SIZE;
  if (!EngLib_Init(&table) || !table.EngSrvList || !table.EngSrvNext) {
    PrintError("the engine has no service listing");
    return 1;
  }
  table.EngSrvList(0);
  std::vector<talvor_host::Json> services;
  SRV_INFO* record = nullptr;
  for (uint32_t position = 0; table.EngSrvNext(&position, &record);)
    if (record) services.push_back(talvor_host::ItemOf(record, std::string()).json);

  if (format == ListFormat::kJson) {
    talvor_host::Json list = talvor_host::Json::array();
    for (const auto& service : services) list.push_back(service);
    PrintOut(list.dump(2) + "\n");
    return 0;
  }
  if (format == ListFormat::kCsv) {
    PrintOut(talvor_host::ItemsCsv(services));
    return 0;
  }
  if (services.empty()) {
    PrintOut("No services found.\n");
    return 0;
  }
  std::string text = "LEVEL  STATE        START     PID    NAME  =  FILE\n";
  char row[64];
  for (const auto& service : services) {
    std::snprintf(row, sizeof(row), "%5d  %-11s  %-8s  %5u  ", service.value("level", 0),
                  Shown(service, "text4").c_str(), StartName(service.value("number1", 0u)),
                  service.value("number2", 0u));
    text += row + Shown(service, "name") + "  =  " + Shown(service, "filePath") + "\n";
  }
  PrintOut(text);
  return 0;
}

}  // namespace talvor_cli
