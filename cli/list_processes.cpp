// talvor list processes|modules|drivers|connections: the engine's process
// module, module and driver listing and connection listing, through the
// public interface.
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "process_listings.h"
#include "talvor/talvor.h"
#include "text_encoding.h"

namespace talvor_cli {
namespace {

using nlohmann::json;

std::string Utf8(const char* gbk) { return GbkToUtf8(gbk ? gbk : ""); }

ENGLIB_FUNCS& Table() {
  static ENGLIB_FUNCS table = [] {
    ENGLIB_FUNCS t{};
    t.size = ENGLIB_FUNCS_SIZE;
    EngLib_Init(&t);
    return t;
  }();
  return table;
}

int Print(const json& records, bool asJson, const std::vector<std::string>& lines) {
  if (asJson) {
    std::printf("%s\n", records.dump(2).c_str());
  } else {
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  }
  return 0;
}

// The level's display name (this file is UTF-8 like the output).
const char* LevelName(int32_t level) {
  switch (level) {
    case 0: return "默认";
    case 1:
    case 2: return "安全";
    case 4: return "低危险";
    case 5: return "中危险";
    case 6: return "高危险";
    default: return "未知";
  }
}

}  // namespace

bool MachineIsOfflineInstallation() {
#if defined(_WIN32)
  return false;
#else
  char probe[1];
  return EngListProfiles(probe, 0) > 0;
#endif
}

int ListProcesses(bool asJson) {
  EngLoad(nullptr, TALVOR_MODULE_PROCESSES);
  json records = json::array();
  std::vector<std::string> lines;
  uint32_t position = 0;
  HIJACK_INFO* item = nullptr;
  while (EngGetNext(&position, &item)) {
    if (!item || item->group != 1) continue;
    records.push_back({{"number2", item->number2},
                       {"name", Utf8(item->name.str)},
                       {"data", Utf8(item->data.str)},
                       {"filePath", Utf8(item->filePath.str)},
                       {"value", Utf8(item->value.str)},
                       {"keyPath", Utf8(item->keyPath.str)},
                       {"clsid", Utf8(item->clsid.str)},
                       {"description", Utf8(item->description.str)},
                       {"level", item->level}});
    char pid[16];
    std::snprintf(pid, sizeof pid, "%6u", item->number2);
    lines.push_back(std::string(pid) + "  " + Utf8(item->name.str) + "  [" + LevelName(item->level) + "]  " +
                    Utf8(item->filePath.str) + "  " + Utf8(item->keyPath.str) + "  " + Utf8(item->clsid.str) +
                    "  " + Utf8(item->value.str));
  }
  return Print(records, asJson, lines);
}

int ListModules(bool asJson) {
  json records = json::array();
  std::vector<std::string> lines;
  uint32_t position = 0;
  MODULE_RECORD* record = nullptr;
  while (Table().EngModNext(&position, &record) && record) {
    records.push_back({{"processId", record->processId},
                       {"processFile", Utf8(record->processFile)},
                       {"path", Utf8(record->path)},
                       {"description", Utf8(record->description)},
                       {"company", Utf8(record->company)},
                       {"flag", Utf8(record->flag)}});
    lines.push_back(std::to_string(record->processId) + "  " + Utf8(record->processFile) + "  " +
                    Utf8(record->path) + "  " + Utf8(record->company) + "  " + Utf8(record->description));
  }
  return Print(records, asJson, lines);
}

int ListDrivers(bool asJson) {
  json records = json::array();
  std::vector<std::string> lines;
  uint32_t position = 0;
  DRIVER_RECORD* record = nullptr;
  while (Table().EngDrvNext(&position, &record) && record) {
    records.push_back({{"name", Utf8(record->name)},
                       {"path", Utf8(record->path)},
                       {"description", Utf8(record->description)},
                       {"flag", Utf8(record->flag)},
                       {"stateText", Utf8(record->stateText)},
                       {"secondName", Utf8(record->secondName)},
                       {"state", record->state}});
    lines.push_back(Utf8(record->name) + "  (" + Utf8(record->stateText) + ")  " + Utf8(record->path) + "  " +
                    Utf8(record->description));
  }
  return Print(records, asJson, lines);
}

int ListConnections(bool asJson) {
  json records = json::array();
  std::vector<std::string> lines;
  ENGLIB_FUNCS& table = Table();
  if (!table.EngNetOpen()) return 1;
  table.EngNetRefresh();
  uint32_t cursor = 0;
  NET_CONN_INFO* record = nullptr;
  for (int more = table.EngNetFirst(&cursor, &record); more && record;
       more = table.EngNetNext(&cursor, &record)) {
    records.push_back({{"index", record->index},
                       {"protocol", record->protocol},
                       {"localAddress", Utf8(record->localAddress)},
                       {"localPort", record->localPort},
                       {"remoteAddress", Utf8(record->remoteAddress)},
                       {"remotePort", record->remotePort},
                       {"state", Utf8(record->state)},
                       {"processId", record->processId},
                       {"path", Utf8(record->path)},
                       {"description", Utf8(record->description)},
                       {"level", record->level}});
    lines.push_back(std::string(record->protocol ? "UDP" : "TCP") + "  " + record->localAddress + ":" +
                    std::to_string(record->localPort) + "  " + record->remoteAddress + ":" +
                    std::to_string(record->remotePort) + "  " + Utf8(record->state) + "  " +
                    std::to_string(record->processId) + "  " + Utf8(record->path));
  }
  table.EngNetClose();
  return Print(records, asJson, lines);
}

}  // namespace talvor_cli
