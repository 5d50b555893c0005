#include "items.h"

#include <cstdio>
#include <sstream>

#include "text_encoding.h"

namespace talvor_cli {
namespace {

std::string Utf8(const ENG_STRING& field) { return GbkToUtf8(field.str ? field.str : ""); }

}  // namespace

std::vector<HIJACK_INFO*> CollectItems() {
  std::vector<HIJACK_INFO*> items;
  uint32_t position = 0;
  HIJACK_INFO* item = nullptr;
  while (EngGetNext(&position, &item)) items.push_back(item);
  return items;
}

nlohmann::json ItemToJson(const HIJACK_INFO& r) {
  nlohmann::json details = nlohmann::json::array();
  for (const ENG_STRING& line : r.details) details.push_back(Utf8(line));
  return nlohmann::json{{"ticked", r.ticked},
                        {"id", r.id},
                        {"group", r.group},
                        {"groupCode", Utf8(r.groupCode)},
                        {"name", Utf8(r.name)},
                        {"description", Utf8(r.description)},
                        {"repairMethod", Utf8(r.repairMethod)},
                        {"data", Utf8(r.data)},
                        {"filePath", Utf8(r.filePath)},
                        {"level", r.level},
                        {"kind", r.kind},
                        {"company", Utf8(r.company)},
                        {"text2", Utf8(r.text2)},
                        {"number1", r.number1},
                        {"text3", Utf8(r.text3)},
                        {"rootKey", r.rootKey},
                        {"keyPath", Utf8(r.keyPath)},
                        {"backupPath", Utf8(r.backupPath)},
                        {"value", Utf8(r.value)},
                        {"number2", r.number2},
                        {"clsid", Utf8(r.clsid)},
                        {"details", details},
                        {"text4", Utf8(r.text4)}};
}

std::string ItemsTable(const std::vector<HIJACK_INFO*>& items) {
  std::ostringstream out;
  if (items.empty()) {
    out << "No items found.\n";
    return out.str();
  }
  char row[64];
  out << "   ID  TICK  LEVEL  GROUP  NAME / DATA\n";
  for (const HIJACK_INFO* r : items) {
    std::snprintf(row, sizeof(row), "%5u  %4s  %5d  %-5s  ", r->id, r->ticked ? "[x]" : "[ ]", r->level,
                  r->groupCode.str ? r->groupCode.str : "");
    out << row << Utf8(r->name);
    if (r->data.str && *r->data.str) out << "  =  " << Utf8(r->data);
    out << "\n";
    for (const ENG_STRING& line : r->details)
      if (line.str && *line.str) out << "                             " << Utf8(line) << "\n";
  }
  out << items.size() << " item(s).\n";
  return out.str();
}

}  // namespace talvor_cli
