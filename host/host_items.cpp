#include "host_items.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <sstream>

#include "host_engine_text.h"
#include "host_text.h"

namespace talvor_host {
namespace {

constexpr uint32_t kClassesRoot = 0x80000000u;
constexpr uint32_t kCurrentUser = 0x80000001u;
constexpr uint32_t kLocalMachine = 0x80000002u;
constexpr uint32_t kUsers = 0x80000003u;
constexpr uint32_t kCurrentConfig = 0x80000005u;
constexpr size_t kRefDigits = 10;

std::string Utf8(const ENG_STRING& field) { return GbkToUtf8(field.str ? field.str : ""); }

// Lower-case ASCII letters only: UTF-8 keeps every other byte as it is.
std::string Folded(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string JsonText(const Json& item, const char* name) {
  auto found = item.find(name);
  return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
}

uint64_t JsonNumber(const Json& item, const char* name) {
  auto found = item.find(name);
  return found != item.end() && found->is_number() ? found->get<uint64_t>() : 0;
}

// The order in which facts are shown; others follow in name order.
const char* const kFactOrder[] = {"fileExists", "size",   "md5",          "sha256",      "version",
                                  "signed",     "signer", "fileModified", "fileCreated", "keyLastWrite",
                                  "profile",    "sid",    "hive"};

void AddFact(Json* item, const std::string& name, const std::string& value) {
  if (name == "fileExists") {
    (*item)[name] = value == "1";
  } else if (name == "size") {
    char* end = nullptr;
    unsigned long long size = std::strtoull(value.c_str(), &end, 10);
    if (!value.empty() && end && *end == '\0')
      (*item)[name] = size;
    else
      (*item)[name] = value;
  } else {
    (*item)[name] = value;
  }
}

}  // namespace

std::string LevelName(int level) {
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

std::string RootName(uint32_t rootKey) {
  switch (rootKey) {
    case kClassesRoot: return "HKCR";
    case kCurrentUser: return "HKCU";
    case kLocalMachine: return "HKLM";
    case kUsers: return "HKU";
    case kCurrentConfig: return "HKCC";
    default: return "";
  }
}

bool IsPerUserRoot(uint32_t rootKey) { return rootKey == kCurrentUser || rootKey == kUsers; }

std::string ItemRef(const std::string& groupCode, uint32_t rootKey, const std::string& keyPath,
                    const std::string& name, const std::string& filePath, const std::string& owner) {
  const std::string parts[] = {Folded(groupCode), std::to_string(rootKey), Folded(keyPath), Folded(name),
                               keyPath.empty() ? Folded(filePath) : std::string(), Folded(owner)};
  // FNV-1a over the parts (each ended by a separator that no text holds),
  // then a final mix so that the digits kept depend on every input byte.
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const std::string& part : parts) {
    for (unsigned char c : part) hash = (hash ^ c) * 0x100000001b3ull;
    hash = (hash ^ 0x1F) * 0x100000001b3ull;
  }
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ull;
  hash ^= hash >> 33;
  char text[24];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
  return std::string(text, kRefDigits);
}

// A running process (group "100") is its image file and command line: its
// record's key path holds the owner, which two processes share.
bool IsProcess(const Json& item) { return JsonText(item, "groupCode") == "100"; }

// The key path that tells the item apart ("" for a process).
std::string KeyOf(const Json& item) { return IsProcess(item) ? std::string() : JsonText(item, "keyPath"); }

// The file a finding without a file field names in its detail lines
// ("文件路径:..."), as a shortcut or a line of a settings file does; "" when none.
std::string DetailFileOf(const Json& item) {
  static const std::string kFileLine = "文件路径:";
  auto details = item.find("details");
  if (details == item.end() || !details->is_array()) return std::string();
  for (const Json& line : *details)
    if (line.is_string() && line.get<std::string>().compare(0, kFileLine.size(), kFileLine) == 0)
      return line.get<std::string>().substr(kFileLine.size());
  return std::string();
}

// Where an item without a key lives: its file (with its command line for a
// process), else (a line of a file, as a hosts-file line, or a shortcut's
// arguments) what it shows and the file its details name.
std::string PlaceOf(const Json& item) {
  const std::string file = JsonText(item, "filePath");
  if (IsProcess(item)) return file + "\n" + JsonText(item, "value");
  if (!file.empty()) return file;
  std::string place = JsonText(item, "data") + "\n" + JsonText(item, "description");
  const std::string named = DetailFileOf(item);
  if (!named.empty()) place += "\n" + named;
  return place;
}

std::string RefOfJson(const Json& item) {
  const std::string ref = JsonText(item, "ref");
  if (!ref.empty()) return ref;
  const uint32_t rootKey = static_cast<uint32_t>(JsonNumber(item, "rootKey"));
  std::string owner;
  if (IsPerUserRoot(rootKey)) {
    owner = JsonText(item, "sid");
    if (owner.empty()) owner = JsonText(item, "profile");
  }
  return ItemRef(JsonText(item, "groupCode"), rootKey, KeyOf(item), JsonText(item, "name"), PlaceOf(item),
                 owner);
}

bool IsRefText(const std::string& text) {
  if (text.size() != kRefDigits) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::map<std::string, std::string> ParseFacts(const std::string& text) {
  std::map<std::string, std::string> facts;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    facts[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return facts;
}

Json ItemJson(const HIJACK_INFO& r, const std::map<std::string, std::string>& facts,
              const std::string& profile) {
  Json details = Json::array();
  for (const ENG_STRING& line : r.details) details.push_back(Utf8(line));
  Json item = Json::object();
  // The record's fields are distinct names, appended in their order without
  // the look-up an insertion by name makes over the fields before it.
  auto& fields = item.get_ref<Json::object_t&>();
  fields.reserve(40);
  auto put = [&fields](const char* name, Json value) { fields.emplace_back(name, std::move(value)); };
  put("ticked", r.ticked);
  put("id", r.id);
  put("group", r.group);
  put("groupCode", Utf8(r.groupCode));
  put("name", Utf8(r.name));
  put("description", Utf8(r.description));
  put("repairMethod", Utf8(r.repairMethod));
  put("data", Utf8(r.data));
  put("filePath", Utf8(r.filePath));
  put("level", r.level);
  put("kind", r.kind);
  put("company", Utf8(r.company));
  put("text2", Utf8(r.text2));
  put("number1", r.number1);
  put("text3", Utf8(r.text3));
  put("rootKey", r.rootKey);
  put("keyPath", Utf8(r.keyPath));
  put("backupPath", Utf8(r.backupPath));
  put("value", Utf8(r.value));
  put("number2", r.number2);
  put("clsid", Utf8(r.clsid));
  put("details", std::move(details));
  put("text4", Utf8(r.text4));

  std::map<std::string, std::string> known = facts;
  // Machine-wide keys belong to no profile, whichever profile the
  // installation was opened as.
  if (r.rootKey == kLocalMachine) {
    known.erase("profile");
    known.erase("sid");
  }
  if (IsPerUserRoot(r.rootKey) && !profile.empty() && !known.count("profile") && !known.count("sid"))
    known["profile"] = profile;
  std::string owner;
  if (IsPerUserRoot(r.rootKey)) {
    auto sid = known.find("sid"), name = known.find("profile");
    if (sid != known.end()) owner = sid->second;
    else if (name != known.end()) owner = name->second;
  }
  put("ref", ItemRef(item["groupCode"].get<std::string>(), r.rootKey, KeyOf(item),
                     item["name"].get<std::string>(), PlaceOf(item), owner));
  put("root", RootName(r.rootKey));
  put("levelName", LevelName(r.level));
  for (const char* name : kFactOrder) {
    auto found = known.find(name);
    if (found == known.end()) continue;
    AddFact(&item, found->first, found->second);
    known.erase(found);
  }
  for (const auto& fact : known) AddFact(&item, fact.first, fact.second);
  return item;
}

Item ItemOf(HIJACK_INFO* record, const std::string& profile) {
  const std::string facts =
      EngineText([record](char* buffer, uint32_t size) { return EngGetItemFacts(record, buffer, size); });
  return Item{record, ItemJson(*record, ParseFacts(facts), profile)};
}

std::vector<Item> CollectItems(const std::string& profile) {
  std::vector<Item> items;
  uint32_t position = 0;
  HIJACK_INFO* record = nullptr;
  while (EngGetNext(&position, &record))
    if (record) items.push_back(ItemOf(record, profile));
  return items;
}

void MergeProfileItems(std::vector<Item>* all, std::vector<Item> profileItems) {
  std::map<std::string, size_t> byRef;
  for (size_t i = 0; i < all->size(); ++i) byRef.emplace((*all)[i].json["ref"].get<std::string>(), i);
  for (Item& item : profileItems) {
    auto found = byRef.find(item.json["ref"].get<std::string>());
    if (found != byRef.end()) {
      Json& kept = (*all)[found->second].json;
      kept.erase("profile");
      kept.erase("sid");
      continue;
    }
    all->push_back(std::move(item));
  }
}

bool SignedByOrganisation(const Json& item, const std::string& name) {
  if (name.empty() || JsonText(item, "signed") != "valid") return false;
  const std::string signer = Folded(JsonText(item, "signer"));
  const std::string wanted = Folded(name);
  if (signer.compare(0, wanted.size(), wanted) != 0) return false;
  // "Microsoft" names "Microsoft Corporation", not "Microsoftware Ltd".
  return signer.size() == wanted.size() || std::strchr(" ,.", signer[wanted.size()]) != nullptr;
}

bool PassesFilter(const ItemFilter& filter, const Json& item) {
  const int level = item.value("level", 3);
  if (filter.hideSafe && level < 3) return false;
  for (const std::string& name : filter.hideSignedBy)
    if (SignedByOrganisation(item, name)) return false;
  if (level < filter.minLevel) return false;
  if (filter.groups.empty()) return true;
  const std::string code = Folded(JsonText(item, "groupCode"));
  for (const std::string& group : filter.groups)
    if (Folded(group) == code) return true;
  return false;
}

bool SelectByRefs(const std::vector<Item>& items, const std::vector<std::string>& refs,
                  bool preferDisabled, std::vector<const Item*>* selected, std::string* error) {
  selected->clear();
  error->clear();
  std::set<std::string> seen;
  std::vector<const Item*> chosen;
  for (const std::string& given : refs) {
    const std::string ref = Folded(given);
    if (!seen.insert(ref).second) continue;
    std::vector<const Item*> matches;
    for (const Item& item : items)
      if (item.json.value("ref", std::string()) == ref) matches.push_back(&item);
    if (preferDisabled && matches.size() > 1) {
      std::vector<const Item*> disabled;
      for (const Item* item : matches)
        if (item->json.value("ticked", 1u) == 0) disabled.push_back(item);
      if (!disabled.empty()) matches = disabled;
    }
    if (matches.empty()) {
      *error += "no item with the reference " + ref +
                " in this scan (repaired or removed since it was listed, or of another machine or profile)\n";
    } else if (matches.size() > 1) {
      std::string ids;
      for (const Item* item : matches)
        ids += (ids.empty() ? "" : ", ") + std::to_string(item->json.value("id", 0u));
      *error += "the reference " + ref + " names " + std::to_string(matches.size()) + " items (ids " + ids +
                " of this scan)\n";
    } else {
      chosen.push_back(matches.front());
    }
  }
  if (!error->empty()) {
    error->pop_back();
    return false;
  }
  *selected = chosen;
  return true;
}

}  // namespace talvor_host
