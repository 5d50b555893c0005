// Item records of the engine in the forms the CLI prints.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "talvor/talvor.h"

namespace talvor_cli {

// Every non-null record of the engine's list, in list order.
std::vector<HIJACK_INFO*> CollectItems();
// A JSON object keyed by the record's field names; texts in UTF-8.
nlohmann::json ItemToJson(const HIJACK_INFO& item);
// A readable table: one row per item, then its non-empty detail lines.
std::string ItemsTable(const std::vector<HIJACK_INFO*>& items);

}  // namespace talvor_cli
