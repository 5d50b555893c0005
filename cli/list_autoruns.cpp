// talvor list autoruns: the other autorun places (the engine's autorun
// listing, scanned once per machine), through the public interface.
#include <string>
#include <vector>

#include "commands.h"
#include "host_csv.h"
#include "host_items.h"
#include "host_text.h"
#include "listings.h"
#include "talvor/talvor.h"

namespace talvor_cli {
namespace {

std::string Shown(const talvor_host::Json& item, const char* field) {
  return talvor_host::DisplayText(item.value(field, std::string()));
}

}  // namespace

int ListAutoruns(ListFormat format) {
  ENGLIB_FUNCS table{};
  table.size = ENGLIB_FUNCS_SIZE;
  if (!EngLib_Init(&table) || !table.EngAutorunNext) {
    PrintError("the engine has no autorun listing");
    return 1;
  }
  std::vector<talvor_host::Json> autoruns;
  uint32_t position = 0;
  HIJACK_INFO* record = nullptr;
  while (table.EngAutorunNext(&position, &record) && record)
    autoruns.push_back(talvor_host::ItemOf(record, std::string()).json);

  if (format == ListFormat::kJson) {
    talvor_host::Json list = talvor_host::Json::array();
    for (const auto& autorun : autoruns) list.push_back(autorun);
    PrintOut(list.dump(2) + "\n");
    return 0;
  }
  if (format == ListFormat::kCsv) {
    PrintOut(talvor_host::ItemsCsv(autoruns));
    return 0;
  }
  if (autoruns.empty()) {
    PrintOut("No further autorun entries found.\n");
    return 0;
  }
  // One line each: level, the place (its name), where it is registered and
  // the file it starts.
  std::string text = "LEVEL  PLACE  =  REGISTERED AT  ->  FILE\n";
  for (const auto& autorun : autoruns) {
    std::string level = std::to_string(autorun.value("level", 0));
    level.insert(0, level.size() < 5 ? 5 - level.size() : 0, ' ');
    // Places that are keys show the key; places that are values their name.
    const unsigned kind = autorun.value("kind", 0u);
    const bool isKey = kind == 2 || kind == 3 || kind == 6 || kind == 8;
    std::string where = Shown(autorun, "root");
    const std::string key = Shown(autorun, "keyPath");
    if (!key.empty()) where += (where.empty() ? "" : isKey ? "\\" : " value ") + key;
    const std::string description = Shown(autorun, "description");
    if (!description.empty() && description != key) where += "  [" + description + "]";
    text += level + "  " + Shown(autorun, "name") + "  =  " + where + "  ->  " + Shown(autorun, "filePath") + "\n";
  }
  PrintOut(text);
  return 0;
}

}  // namespace talvor_cli
