#include "items.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "text_encoding.h"

namespace talvor_cli {
namespace {

std::string Text(const Json& item, const char* name) { return item.value(name, std::string()); }

std::string Padded(const std::string& text, size_t columns) {
  const size_t width = talvor_host::DisplayWidth(text);
  return width >= columns ? text : text + std::string(columns - width, ' ');
}

std::string OwnerOf(const Json& item) {
  std::string owner = Text(item, "profile");
  return owner.empty() ? Text(item, "sid") : owner;
}

}  // namespace

std::string ItemsTable(const std::vector<Json>& items) {
  std::ostringstream out;
  if (items.empty()) {
    out << "No items found.\n";
    return out.str();
  }
  out << "REF          ID  TICK  LEVEL     GROUP  NAME = DATA\n";
  const std::string indent(24, ' ');
  for (const Json& item : items) {
    char head[64];
    const int level = item.value("level", 3);
    std::snprintf(head, sizeof(head), "%-10s %4u  %-4s  ", Text(item, "ref").c_str(), item.value("id", 0u),
                  item.value("ticked", 0u) ? "[x]" : "[ ]");
    out << head << Padded(std::to_string(level) + " " + talvor_host::LevelName(level), 8) << "  "
        << Padded(DisplayText(Text(item, "groupCode")), 5) << "  " << DisplayText(Text(item, "name"));
    if (!Text(item, "data").empty()) out << " = " << DisplayText(Text(item, "data"));
    out << "\n";
    if (item.contains("details"))
      for (const Json& line : item["details"])
        if (line.is_string() && !line.get<std::string>().empty())
          out << indent << DisplayText(line.get<std::string>()) << "\n";
  }
  out << items.size() << " item(s). Levels: talvor levels\n";
  return out.str();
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
    if (!byProfile.count(owner) && std::find(order.begin(), order.end(), owner) == order.end())
      order.push_back(owner);
    byProfile[owner].push_back(item);
  }
  std::string text = "==== Machine-wide ====\n" + ItemsTable(machineWide);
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
