// The default rule library (LibDefa.dat): rating rules per item type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talvor {

constexpr int kDefaultRuleTypeLists = 200;

// One rating rule. Texts and the value point into the loaded image (or into
// storage owned by whoever built the rule set in memory).
struct LibRule {
  int32_t level = 0;           // from a signed byte
  const char* firstText = nullptr;   // description given to a matching item, or null
  const char* secondText = nullptr;  // advice given when the item has none, or null
  uint8_t transform = 0;       // 1..7, see ApplyTransform
  uint8_t kind = 0;            // which item text is compared, 1..7
  uint8_t hasValue = 0;        // 0: no value
  uint8_t matchMode = 0;       // 2: wildcard command-line match; else case-insensitive equality
  const char* value = nullptr; // kind 2: 16 bytes; other kinds: NUL-terminated text
};

// The rules of every item type, in file order.
class CDefaultRules {
 public:
  CDefaultRules();
  ~CDefaultRules();
  CDefaultRules(const CDefaultRules&) = delete;
  CDefaultRules& operator=(const CDefaultRules&) = delete;

  // Loads LibDefa.dat from `path` with the DES `key` unless its change stamp is
  // unchanged since the last load. Returns true when rules are loaded.
  bool Load(const std::string& path, const uint8_t key[8]);
  // Replaces every rule by the rules parsed from a decoded body image (the
  // whole file image, header included); used by Load and by tests.
  bool LoadFromImage(std::string image);
  // Adds one rule built in memory for the listed types (tests, tools).
  void AddRule(const LibRule& rule, const std::vector<uint8_t>& types);
  void Clear();

  // One more than the highest type index met; 0 when empty.
  uint32_t TypeListsInUse() const { return m_typeListsInUse; }
  const std::vector<const LibRule*>& RulesForType(uint32_t type) const;
  const std::vector<LibRule*>& AllRules() const { return m_allRules; }
  uint32_t Version() const { return m_version; }
  bool Loaded() const { return m_loaded; }

 private:
  std::vector<const LibRule*> m_typeLists[kDefaultRuleTypeLists];
  std::vector<LibRule*> m_allRules;  // owned
  std::string m_image;               // owned; rule texts point into it
  uint32_t m_typeListsInUse = 0;
  uint32_t m_version = 0;
  uint32_t m_stamp = 0;
  bool m_haveStamp = false;
  bool m_loaded = false;
};

// The one process-wide rule library.
CDefaultRules& DefaultRules();

}  // namespace talvor
