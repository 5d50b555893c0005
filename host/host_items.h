// Items of a scan in the shape every host shows them: the record's fields,
// the decoded fields (ref, root) and the facts the engine knows about the
// item's key and file; filters, and selection by stable reference.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "talvor/talvor.h"

namespace talvor_host {

using Json = nlohmann::ordered_json;

// One item of a scan.
struct Item {
  HIJACK_INFO* record = nullptr;  // the engine's record; null once a later scan replaced it
  Json json;                      // what the host shows (ItemJson)
};

// The display name of a safety level (UTF-8), as the engine names it.
std::string LevelName(int level);
// "HKCR", "HKCU", "HKLM", "HKU", "HKCC" or "" for a root-key handle value.
std::string RootName(uint32_t rootKey);
// Items under these roots belong to one user's profile.
bool IsPerUserRoot(uint32_t rootKey);

// The stable reference of an item: 10 lower-case hex digits derived from
// what the item is, never from its position in a scan. The inputs are UTF-8;
// case does not count. The file path counts only for items with no key path
// (a registry key or a file location) of their own, so a changed command
// line is a change of the same item; an item with neither (a line of a
// file) passes the file it names and its line as `filePath`. `owner` (the profile's SID, else its
// name) tells apart the same per-user entry of two profiles.
std::string ItemRef(const std::string& groupCode, uint32_t rootKey, const std::string& keyPath,
                    const std::string& name, const std::string& filePath, const std::string& owner);
// The reference of an item shown as JSON: its "ref", else computed from its
// fields (files written before references existed).
std::string RefOfJson(const Json& item);
// True when `text` has the shape of a reference.
bool IsRefText(const std::string& text);

// The "name=value" lines of EngGetItemFacts (already UTF-8).
std::map<std::string, std::string> ParseFacts(const std::string& text);
// The JSON object of a record: every record field under its own name (texts
// in UTF-8), then ref, root, levelName and the facts (fileExists a boolean,
// size a number, the others texts; absent facts are left out). `profile` is
// the profile being scanned, given to per-user items when the engine names
// none.
Json ItemJson(const HIJACK_INFO& record, const std::map<std::string, std::string>& facts,
              const std::string& profile);
// Appends the text that nlohmann's dump(2) gives ItemJson(record, facts,
// profile) as a value at `indent` blanks (2 for an element of the top array),
// written straight from the record.
void AppendItemJson(const HIJACK_INFO& record, const std::map<std::string, std::string>& facts,
                    const std::string& profile, int indent, std::string* out);
// Appends `text` as the inside of a JSON string the way nlohmann's printer
// writes it (UTF-8 kept); false when `text` is not UTF-8.
bool AppendJsonEscaped(std::string_view text, std::string* out);
// One record of the engine (a scan's or a listing's) with its facts.
Item ItemOf(HIJACK_INFO* record, const std::string& profile);
// The facts of a record (EngGetItemFacts), parsed.
std::map<std::string, std::string> FactsOf(HIJACK_INFO* record);

// What a table row and the filters read of an item: the same texts its JSON
// object holds (UTF-8; details only the non-empty lines, in order), read
// straight from the record without building the object.
struct ItemSummary {
  std::string ref;
  uint32_t id = 0;
  uint32_t ticked = 0;
  int level = 3;
  std::string groupCode;
  std::string name;
  std::string data;
  std::vector<std::string> details;
  std::string signedState;  // the facts' "signed" and "signer"
  std::string signer;
};
// The summary of a record with its facts, as of ItemJson(record, facts, profile).
ItemSummary SummaryOf(const HIJACK_INFO& record, const std::map<std::string, std::string>& facts,
                      const std::string& profile);
// The summary of an item's JSON object.
ItemSummary SummaryOf(const Json& item);
// The engine's list after a scan, each record with its facts, in list order.
std::vector<Item> CollectItems(const std::string& profile);
// Appends the items of one profile's scan to those of the profiles before:
// an item already there (the same reference: a machine-wide entry seen from
// every profile) is kept once and loses the profile it was seen from.
void MergeProfileItems(std::vector<Item>* all, std::vector<Item> profileItems);

// Which items a listing shows.
struct ItemFilter {
  int minLevel = std::numeric_limits<int>::min();  // --min-level N
  bool hideSafe = false;             // --hide-safe: levels below 3 (default and safe)
  std::vector<std::string> groups;   // --groups O4,O23 (any case); empty: all
  // --hide-signed-by NAME: items whose file is validly signed and whose
  // signer (the signing certificate's organisation) is NAME or begins with
  // it followed by a blank, comma or full stop; without regard to case.
  std::vector<std::string> hideSignedBy;
};
bool PassesFilter(const ItemFilter& filter, const Json& item);
bool PassesFilter(const ItemFilter& filter, const ItemSummary& item);
// The same for a record with its facts, as of its ItemJson object.
bool PassesFilter(const ItemFilter& filter, const HIJACK_INFO& record, const std::map<std::string, std::string>& facts);
// The filter's tests that read no facts (level, groups): a record that fails
// them fails the whole filter, so its facts need not be asked for.
bool PassesFilterWithoutFacts(const ItemFilter& filter, const HIJACK_INFO& record);
// Whether the summary of `record` under `filter` depends on the record's
// facts: a per-user item's reference names its profile, and hiding by signer
// reads the signature. Otherwise the facts need not be asked for.
bool SummaryNeedsFacts(const HIJACK_INFO& record, const ItemFilter& filter);

// The items that `refs` name, one per reference in the order given (a
// reference given twice counts once). `preferDisabled`: where a reference
// names an active and a disabled copy of one entry, the disabled one is meant
// (enabling). False, with the reason in `error` and nothing selected, when a
// reference names no item or more than one.
bool SelectByRefs(const std::vector<Item>& items, const std::vector<std::string>& refs,
                  bool preferDisabled, std::vector<const Item*>* selected, std::string* error);

}  // namespace talvor_host
