// talvor list processes|modules|drivers|connections: the engine's process
// module, module and driver listing and connection listing, through the
// public interface.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "host_csv.h"
#include "host_items.h"
#include "host_text.h"
#include "listings.h"
#include "talvor/talvor.h"
#include "text_encoding.h"

namespace talvor_cli {
namespace {

using json = talvor_host::Json;

// Engine texts are GBK and may be null; null becomes an empty string, so the record builders below
// need no checks of their own.
std::string Utf8(const char* gbk) { return GbkToUtf8(gbk ? gbk : ""); }
// Machine text in a table line: control characters escaped.
std::string Shown(const char* gbk) { return talvor_host::DisplayText(Utf8(gbk)); }

// The static is filled on the first call and shared by the module, driver and connection listings,
// so EngLib_Init runs once for them. The structure is zeroed and its size set before the engine
// receives it.
ENGLIB_FUNCS& Table() {
  static ENGLIB_FUNCS table = [] {
    ENGLIB_FUNCS t{};
    t.size = ENGLIB_FUNCS_SIZE;
    EngLib_Init(&t);
    return t;
  }();
  return table;
}

// Records with the same keys as CSV: a header of the first record's keys.
std::string RecordsCsv(const json& records) {
  // Without a first record there are no keys to build a header from, and front() on an empty array
  // is undefined. An empty listing therefore prints nothing as CSV, not even a header.
  if (records.empty()) return std::string();
  std::vector<std::string> columns;
  for (const auto& field : records.front().items()) columns.push_back(field.key());
  std::string text = talvor_host::CsvLine(columns);
  for (const auto& record : records) {
    std::vector<std::string> cells;
    // The header fixes the columns. If the first record has the keys a and b and a later one has b
    // and c, the later row is an empty cell followed by b, and c is dropped.
    for (const std::string& column : columns)
      cells.push_back(record.contains(column) ? talvor_host::CsvCell(record[column]) : std::string());
    text += talvor_host::CsvLine(cells);
  }
  return text;
}

// A failed listing writes to standard error alone and returns 1, so a reader of standard output
// never gets half a document. An empty but successful listing returns 0.
int Print(const ListingResult& listing, ListFormat format) {
  if (!listing.ok) {
    PrintError(listing.error);
    return 1;
  }
  if (format == ListFormat::kJson) {
    PrintOut(listing.records.dump(2) + "\n");
  } else if (format == ListFormat::kCsv) {
    PrintOut(RecordsCsv(listing.records));
  } else {
    std::string text;
    for (const std::string& line : listing.lines) text += line + "\n";
    PrintOut(text);
  }
  return 0;
}

}  // namespace

bool MachineIsOfflineInstallation() {
#if defined(_WIN32)
  // On Windows the live system is used, which is running by definition.
  return false;
#else
  char probe[1];
  // Only the answer matters, so no room is offered for the text. A positive answer means there are
  // user profiles to list, which a described machine does not have; OpenMachine tells the two
  // apart the same way.
  return EngListProfiles(probe, 0) > 0;
#endif
}

// Unlike the other listings here, this one takes its records from a load of the processes module
// and then walks the resulting items, which gives them the same JSON shape as a scan's items.
ListingResult ProcessListing() {
  ListingResult listing;
  EngLoad(nullptr, TALVOR_MODULE_PROCESSES);
  uint32_t position = 0;
  HIJACK_INFO* item = nullptr;
  while (EngGetNext(&position, &item)) {
    // Items outside group 1 are passed over, and a null item is skipped without ending the walk.
    if (!item || item->group != 1) continue;
    listing.records.push_back(talvor_host::ItemOf(item, std::string()).json);
    char pid[16];
    // Right-aligned to six places, so 812 becomes three blanks and 812. A 32-bit number has at
    // most ten digits, which fits the 16 bytes with its terminator.
    std::snprintf(pid, sizeof pid, "%6u", item->number2);
    listing.lines.push_back(std::string(pid) + "  " + Shown(item->name.str) + "  [" + talvor_host::LevelName(item->level) +
                    "]  " + Shown(item->filePath.str) + "  " + Shown(item->keyPath.str) + "  " +
                    Shown(item->clsid.str) + "  " + Shown(item->value.str));
  }
  return listing;
}

ListingResult ModuleListing() {
  ListingResult listing;
  uint32_t position = 0;
  MODULE_RECORD* record = nullptr;
  // The position starts at 0 and is handed back on each call for the engine to advance. The walk
  // ends on a zero answer or on a null record, whichever comes first.
  while (Table().EngModNext(&position, &record) && record) {
    // Records carry the converted text as it is, while the table line below uses Shown, so control
    // characters are escaped for the terminal but kept for programs reading the JSON.
    listing.records.push_back({{"processId", record->processId},
                       {"processFile", Utf8(record->processFile)},
                       {"path", Utf8(record->path)},
                       {"description", Utf8(record->description)},
                       {"company", Utf8(record->company)},
                       {"flag", Utf8(record->flag)}});
    listing.lines.push_back(std::to_string(record->processId) + "  " + Shown(record->processFile) + "  " +
                    Shown(record->path) + "  " + Shown(record->company) + "  " + Shown(record->description));
  }
  return listing;
}

ListingResult DriverListing() {
  ListingResult listing;
  uint32_t position = 0;
  DRIVER_RECORD* record = nullptr;
  while (Table().EngDrvNext(&position, &record) && record) {
    // The numeric state goes into the records alone; the table shows its text form.
    listing.records.push_back({{"name", Utf8(record->name)},
                       {"path", Utf8(record->path)},
                       {"description", Utf8(record->description)},
                       {"flag", Utf8(record->flag)},
                       {"stateText", Utf8(record->stateText)},
                       {"secondName", Utf8(record->secondName)},
                       {"state", record->state}});
    listing.lines.push_back(Shown(record->name) + "  (" + Shown(record->stateText) + ")  " + Shown(record->path) + "  " +
                    Shown(record->description));
  }
  return listing;
}

ListingResult ConnectionListing() {
  ListingResult listing;
  ENGLIB_FUNCS& table = Table();
  // When opening fails there is nothing to close, so this return comes before the EngNetClose at
  // the end. Print turns ok = false into exit code 1.
  if (!table.EngNetOpen()) {
    listing.ok = false;
    listing.error = "the engine cannot list the connections";
    return listing;
  }
  // The refresh comes before EngNetFirst, so the walk runs over the connections as they are now.
  table.EngNetRefresh();
  uint32_t cursor = 0;
  NET_CONN_INFO* record = nullptr;
  // First and Next share one cursor and one record pointer. The record must be copied into strings
  // within the loop body, since the next call replaces the pointer.
  for (int more = table.EngNetFirst(&cursor, &record); more && record;
       more = table.EngNetNext(&cursor, &record)) {
    listing.records.push_back({{"index", record->index},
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
    // Protocol 0 is shown as TCP and any other value as UDP; the records keep the number itself.
    listing.lines.push_back(std::string(record->protocol ? "UDP" : "TCP") + "  " + record->localAddress + ":" +
                    std::to_string(record->localPort) + "  " + record->remoteAddress + ":" +
                    std::to_string(record->remotePort) + "  " + Shown(record->state) + "  " +
                    std::to_string(record->processId) + "  " + Shown(record->path));
  }
  // Pairs with the successful EngNetOpen above. A new early return inside the loop would have to
  // close as well.
  table.EngNetClose();
  return listing;
}

// The whole listing is built before the format is looked at, so table, JSON and CSV show the same
// records. The three functions below work the same way.
int ListProcesses(ListFormat format) { return Print(ProcessListing(), format); }
int ListModules(ListFormat format) { return Print(ModuleListing(), format); }
int ListDrivers(ListFormat format) { return Print(DriverListing(), format); }
int ListConnections(ListFormat format) { return Print(ConnectionListing(), format); }

}  // namespace talvor_cli
