/*
 * Turns scan items into the text table and into one-line descriptions. Each table row is built by
 * the AppendItemRow overload that takes a summary; the JSON overload converts its item and passes
 * it on. ItemsTable joins heading, rows and closing line, and a caller printing items as they
 * arrive can call the same pieces in that order. The table by profile sorts items by owner first,
 * then runs ItemsTable once per section.
 */
#include "items.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "text_encoding.h"

namespace talvor_cli {
namespace {

std::string Text(const Json& item, const char* name) { return item.value(name, std::string()); }

// Pads by display width, not bytes; text that is already wide enough is returned uncut, so it
// pushes the later columns right.
std::string Padded(const std::string& text, size_t columns) {
  const size_t width = talvor_host::DisplayWidth(text);
  return width >= columns ? text : text + std::string(columns - width, ' ');
}

// Falls back to the SID when no profile name is present; an empty result marks the item as
// machine-wide.
std::string OwnerOf(const Json& item) {
  std::string owner = Text(item, "profile");
  return owner.empty() ? Text(item, "sid") : owner;
}

}  // namespace

std::string ItemsTableHead() { return "REF          ID  TICK  LEVEL     GROUP  NAME = DATA\n"; }

void AppendItemRow(const talvor_host::ItemSummary& item, std::string* out) {
  static const std::string indent(24, ' ');
  char head[64];
  std::snprintf(head, sizeof(head), "%-10s %4u  %-4s  ", item.ref.c_str(), item.id, item.ticked ? "[x]" : "[ ]");
  *out += head;
  *out += Padded(std::to_string(item.level) + " " + talvor_host::LevelName(item.level), 8);
  *out += "  ";
  *out += Padded(DisplayText(item.groupCode), 5);
  *out += "  ";
  *out += DisplayText(item.name);
  if (!item.data.empty()) {
    *out += " = ";
    *out += DisplayText(item.data);
  }
  *out += "\n";
  for (const std::string& line : item.details) {
    *out += indent;
    *out += DisplayText(line);
    *out += "\n";
  }
}

void AppendItemRow(const Json& item, std::string* out) { AppendItemRow(talvor_host::SummaryOf(item), out); }

std::string ItemsTableFoot(size_t count) {
  if (count == 0) return "No items found.\n";
  return std::to_string(count) + " item(s). Levels: talvor levels\n";
}

std::string ItemsTable(const std::vector<Json>& items) {
  if (items.empty()) return ItemsTableFoot(0);
  std::string out = ItemsTableHead();
  for (const Json& item : items) AppendItemRow(item, &out);
  out += ItemsTableFoot(items.size());
  return out;
}

std::string ItemsTableByProfile(const std::vector<Json>& items, const std::vector<std::string>& profiles) {
  std::vector<Json> machineWide;
  std::vector<std::string> order = profiles;
  std::map<std::string, std::vector<Json>> byProfile;
  for (const Json& item : items) {
    const std::string owner = OwnerOf(item);
    if (owner.empty()) {
      machineWide.push_back(item);
      continue;
    }
    // Owners that were not among the given profiles are added once, in order of first appearance.
    // With profiles A and B and items of B and C, the sections are A, B, C.
    if (!byProfile.count(owner) && std::find(order.begin(), order.end(), owner) == order.end())
      order.push_back(owner);
    byProfile[owner].push_back(item);
  }
  std::string text = "==== Machine-wide ====\n" + ItemsTable(machineWide);
  // Indexing the map creates an empty list for a profile without items, so its section still
  // appears, saying that none were found.
  for (const std::string& owner : order)
    text += "==== Profile " + DisplayText(owner) + " ====\n" + ItemsTable(byProfile[owner]);
  return text;
}

std::string DescribeItem(const Json& item) {
  std::string line = "[" + std::to_string(item.value("id", 0u)) + "] " + Text(item, "groupCode") + " " +
                     Text(item, "name");
  if (!Text(item, "data").empty()) line += " = " + Text(item, "data");
  return DisplayText(line) + " (ref " + Text(item, "ref") + ")";
}

}  // namespace talvor_cli
