/*
 * Compares two saved scans and reports the result in three forms. ReadScanFile turns a file into
 * one flat list of items, DiffScans pairs two such lists by RefOfJson, and DiffText, DiffJson and
 * DiffCsv each render the resulting ScanDiff. A changed item keeps both of its full versions, and
 * the renderers title it by the newer one.
 */
#include "host_diff.h"

#include <fstream>
#include <map>
#include <sstream>

#include "host_csv.h"
#include "host_text.h"

namespace talvor_host {
namespace {

// The fields whose change is a change of the item, in the order shown.
const char* const kComparedFields[] = {
    "ticked",   "level",    "name",       "description", "repairMethod", "data",   "filePath",
    "kind",     "company",  "text2",      "number1",     "text3",        "backupPath", "value",
    "number2",  "clsid",    "text4",      "fileExists",  "size",         "md5",    "sha256",
    "version",  "fileModified", "fileCreated"};

std::string Shown(const Json& value) {
  if (value.is_null()) return "(none)";
  return DisplayText(CsvCell(value));
}

// A missing field comes back as null, so a field that is absent in one scan and null in the other
// counts as unchanged.
Json FieldOf(const Json& item, const char* name) {
  auto found = item.find(name);
  return found == item.end() ? Json() : *found;
}

std::string Headline(const Json& item) {
  // An item without a level is shown as level 3, the same default the filters in host_items.cpp
  // use.
  std::string line = RefOfJson(item) + "  " + item.value("groupCode", std::string()) + "  " +
                     LevelName(item.value("level", 3)) + "  " + item.value("name", std::string());
  const std::string data = item.value("data", std::string());
  if (!data.empty()) line += " = " + data;
  return DisplayText(line);
}

}  // namespace

bool ReadScanFile(const std::string& path, std::vector<Json>* items, std::string* error) {
  items->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::stringstream bytes;
  bytes << in.rdbuf();
  // With exceptions turned off, bad JSON gives a discarded value, which the test below turns into
  // an error text.
  Json scan = Json::parse(bytes.str(), nullptr, false);
  const std::string notScan = path + " is not a scan saved with 'talvor scan --json'";
  if (scan.is_discarded()) {
    *error = notScan + " (it is not JSON)";
    return false;
  }
  auto take = [&](const Json& array, const std::string& profile) {
    for (const Json& item : array) {
      if (!item.is_object() || !item.contains("groupCode")) return false;
      Json copy = item;
      // The profile name comes from the key of the enclosing object. RefOfJson needs it as the
      // owner of a per-user item that has no stored reference; without it, equal items of two
      // profiles would get one reference.
      if (!profile.empty() && !copy.contains("profile") && !copy.contains("sid")) copy["profile"] = profile;
      items->push_back(copy);
    }
    return true;
  };
  bool ok = false;
  if (scan.is_array()) {
    ok = take(scan, std::string());
  } else if (scan.is_object()) {
    // An empty object is accepted as a scan without items, just as an empty array is.
    ok = true;
    for (auto profile = scan.begin(); profile != scan.end() && ok; ++profile)
      ok = profile.value().is_array() && take(profile.value(), profile.key());
  }
  if (!ok) {
    *error = notScan + " (it holds no list of items)";
    // Items taken before the bad entry are thrown away, so a failed read leaves the list empty.
    items->clear();
  }
  return ok;
}

ScanDiff DiffScans(const std::vector<Json>& before, const std::vector<Json>& after) {
  ScanDiff diff;
  std::map<std::string, std::vector<size_t>> older;
  // Positions are stored in scan order, since several items may share a reference.
  for (size_t i = 0; i < before.size(); ++i) older[RefOfJson(before[i])].push_back(i);
  std::vector<bool> paired(before.size(), false);
  for (const Json& item : after) {
    std::vector<size_t>& candidates = older[RefOfJson(item)];
    if (candidates.empty()) {
      diff.added.push_back(item);
      continue;
    }
    // Items with the same reference pair in order of appearance: with two in the older scan and
    // three in the newer, the first two pair up and the third is new.
    const size_t index = candidates.front();
    candidates.erase(candidates.begin());
    paired[index] = true;
    ChangedItem changed{before[index], item, {}};
    for (const char* field : kComparedFields) {
      // Values are compared as JSON, so the number 1 and the text "1" differ.
      Json old = FieldOf(before[index], field), now = FieldOf(item, field);
      if (old != now) changed.changes.push_back(FieldChange{field, old, now});
    }
    if (!changed.changes.empty()) diff.changed.push_back(changed);
  }
  // What no newer item claimed is gone; walking the older list keeps the removed items in that
  // scan's order.
  for (size_t i = 0; i < before.size(); ++i)
    if (!paired[i]) diff.removed.push_back(before[i]);
  return diff;
}

std::string DiffText(const ScanDiff& diff) {
  if (diff.Empty()) return "No differences.\n";
  std::string text;
  for (const Json& item : diff.added) text += "new      " + Headline(item) + "\n";
  for (const Json& item : diff.removed) text += "removed  " + Headline(item) + "\n";
  for (const ChangedItem& item : diff.changed) {
    text += "changed  " + Headline(item.after) + "\n";
    for (const FieldChange& change : item.changes)
      text += "           " + change.field + ": " + Shown(change.before) + " -> " + Shown(change.after) + "\n";
  }
  text += std::to_string(diff.added.size()) + " new, " + std::to_string(diff.removed.size()) + " removed, " +
          std::to_string(diff.changed.size()) + " changed.\n";
  return text;
}

Json DiffJson(const ScanDiff& diff) {
  Json out = Json::object();
  out["new"] = Json::array();
  out["removed"] = Json::array();
  out["changed"] = Json::array();
  for (const Json& item : diff.added) out["new"].push_back(item);
  for (const Json& item : diff.removed) out["removed"].push_back(item);
  for (const ChangedItem& item : diff.changed) {
    Json changes = Json::array();
    for (const FieldChange& change : item.changes)
      changes.push_back(Json{{"field", change.field}, {"old", change.before}, {"new", change.after}});
    Json entry = Json::object();
    entry["ref"] = RefOfJson(item.after);
    entry["groupCode"] = item.after.value("groupCode", std::string());
    entry["name"] = item.after.value("name", std::string());
    entry["changes"] = changes;
    entry["before"] = item.before;
    entry["after"] = item.after;
    out["changed"].push_back(entry);
  }
  return out;
}

std::string DiffCsv(const ScanDiff& diff) {
  std::string text = CsvLine({"change", "ref", "groupCode", "name", "data", "field", "old", "new"});
  auto row = [&text](const char* change, const Json& item, const std::string& field, const std::string& old,
                     const std::string& now) {
    text += CsvLine({change, RefOfJson(item), item.value("groupCode", std::string()),
                     item.value("name", std::string()), item.value("data", std::string()), field, old, now});
  };
  for (const Json& item : diff.added) row("new", item, "", "", "");
  for (const Json& item : diff.removed) row("removed", item, "", "", "");
  for (const ChangedItem& item : diff.changed)
    for (const FieldChange& change : item.changes)
      row("changed", item.after, change.field, CsvCell(change.before), CsvCell(change.after));
  return text;
}

}  // namespace talvor_host
