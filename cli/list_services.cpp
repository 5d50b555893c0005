// talvor list services: the engine's service listing.
#include <cstdio>
#include <string>
#include <vector>

#include "items.h"
#include "listings.h"
#include "text_encoding.h"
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

std::string Field(const ENG_STRING& field) { return GbkToUtf8(field.str ? field.str : ""); }

}  // namespace

int ListServices(bool json) {
  ENGLIB_FUNCS table{};
  table.size = ENGLIB_FUNCS_SIZE;
  if (!EngLib_Init(&table) || !table.EngSrvList || !table.EngSrvNext) {
    std::fputs("talvor: the engine has no service listing\n", stderr);
    return 1;
  }
  table.EngSrvList(0);
  std::vector<const HIJACK_INFO*> services;
  SRV_INFO* record = nullptr;
  for (uint32_t position = 0; table.EngSrvNext(&position, &record);) services.push_back(record);

  if (json) {
    nlohmann::json list = nlohmann::json::array();
    for (const HIJACK_INFO* service : services) list.push_back(ItemToJson(*service));
    std::printf("%s\n", list.dump(2).c_str());
    return 0;
  }
  if (services.empty()) {
    std::puts("No services found.");
    return 0;
  }
  std::puts("LEVEL  STATE        START     PID    NAME  =  FILE");
  for (const HIJACK_INFO* service : services) {
    std::printf("%5d  %-11s  %-8s  %5u  %s  =  %s\n", service->level, Field(service->text4).c_str(),
                StartName(service->number1), service->number2, Field(service->name).c_str(),
                Field(service->filePath).c_str());
  }
  return 0;
}

}  // namespace talvor_cli
