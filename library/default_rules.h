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

// One rule record as stored in LibDefa.dat, with the bytes that the rule
// itself does not keep (the tool needs them to write a file back unchanged).
struct LibRuleRecord {
  std::vector<uint8_t> types;  // the type list, without its ending 0
  LibRule rule;                // texts and value point into the parsed image
  uint8_t valueFiller = 0;     // the byte standing for the value when there is none
  size_t offset = 0;           // where the record begins in the image
};

// Parses the rule records of a decoded image (header included) from offset 32
// to its end. A record that runs past the end makes the whole parse fail:
// false, `out` emptied and `errorOffset` set to where that record begins.
bool ParseRuleRecords(const char* image, size_t size, std::vector<LibRuleRecord>* out,
                      size_t* errorOffset);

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
  // Type indexes of 200 and more (and 0, which ends a type list in the file)
  // have no list: the rule is kept among all rules but no list receives it.
  void AddRule(const LibRule& rule, const std::vector<uint8_t>& types);
  // Discards every rule, the image and the change stamp.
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

  void DiscardRules();
  void AddToTypeLists(const LibRule* rule, const std::vector<uint8_t>& types);
};

// The one process-wide rule library.
CDefaultRules& DefaultRules();

// Loads LibDefa.dat from the engine's own folder into DefaultRules() with the
// DES `key` (the library key when null), unless its stamp is unchanged.
bool LoadDefaultRules(const uint8_t key[8] = nullptr);

}  // namespace talvor
