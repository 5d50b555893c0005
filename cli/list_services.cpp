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
  // A value outside 0 to 4 gives a question mark instead of an error, so one odd service cannot
  // spoil the table: 3 gives demand, 7 gives ?.
  switch (start) {
    case 0: return "boot";
    case 1: return "system";
    case 2: return "auto";
    case 3: return "demand";
    case 4: return "disabled";
    default: return "?";
  }
}

// A field the item lacks reads as empty text, which leaves its table column blank.
std::string Shown(const talvor_host::Json& item, const char* field) {
  return talvor_host::DisplayText(item.value(field, std::string()));
}

}  // namespace

ListingResult ServiceListing() {
  ListingResult listing;
  ENGLIB_FUNCS table{};
  table.size = ENGLIB_FUNCS_SIZE;
  // Both entries are tested along with the call itself, because an engine may fill the table
  // without them and the code below calls through these pointers.
  if (!EngLib_Init(&table) || !table.EngSrvList || !table.EngSrvNext) {
    listing.ok = false;
    listing.error = "the engine has no service listing";
    return listing;
  }
  table.EngSrvList(0);
  SRV_INFO* record = nullptr;
  // The loop has no step of its own: EngSrvNext advances the position. A null record is skipped,
  // not taken as the end.
  for (uint32_t position = 0; table.EngSrvNext(&position, &record);)
    if (record) listing.records.push_back(talvor_host::ItemOf(record, std::string()).json);
  // The sentence goes into the table lines only. As JSON an empty listing is an empty array, and
  // the result stays ok, so the exit code is 0.
  if (listing.records.empty()) {
    listing.lines.push_back("No services found.");
    return listing;
  }
  listing.lines.push_back("LEVEL  STATE        START     PID    NAME  =  FILE");
  // The fixed columns need 37 characters at their usual widths; a longer state text is cut by
  // snprintf instead of overrunning the row. Name and file have no such limit, as they are
  // appended as strings.
  char row[64];
  for (const auto& service : listing.records) {
    std::snprintf(row, sizeof(row), "%5d  %-11s  %-8s  %5u  ", service.value("level", 0),
                  Shown(service, "text4").c_str(), StartName(service.value("number1", 0u)),
                  service.value("number2", 0u));
    listing.lines.push_back(row + Shown(service, "name") + "  =  " + Shown(service, "filePath"));
  }
  return listing;
}

int ListServices(ListFormat format) {
  const ListingResult listing = ServiceListing();
  if (!listing.ok) {
    PrintError(listing.error);
    return 1;
  }
  if (format == ListFormat::kJson) {
    PrintOut(listing.records.dump(2) + "\n");
    return 0;
  }
  if (format == ListFormat::kCsv) {
    // The items' columns, as a scan's CSV has them.
    PrintOut(talvor_host::ItemsCsv(std::vector<talvor_host::Json>(listing.records.begin(), listing.records.end())));
    return 0;
  }
  std::string text;
  for (const std::string& line : listing.lines) text += line + "\n";
  PrintOut(text);
  return 0;
}

}  // namespace talvor_cli
