#include "library/default_rules.h"

#include <cstring>

#include "library/lib_container.h"

namespace talvor {
namespace {

// Reads a NUL-terminated text at `pos`; a lone 0 byte gives null. False when
// the text has no terminator before `size`.
bool ReadText(const char* image, size_t size, size_t* pos, const char** text) {
  if (*pos >= size) return false;
  const void* nul = std::memchr(image + *pos, '\0', size - *pos);
  if (!nul) return false;
  size_t end = size_t(static_cast<const char*>(nul) - image);
  *text = end == *pos ? nullptr : image + *pos;
  *pos = end + 1;
  return true;
}

bool ReadByte(const char* image, size_t size, size_t* pos, uint8_t* value) {
  if (*pos >= size) return false;
  *value = static_cast<uint8_t>(image[(*pos)++]);
  return true;
}

// One record at `*pos`; false when it runs past the end.
bool ReadRecord(const char* image, size_t size, size_t* pos, LibRuleRecord* rec) {
  uint8_t b = 0;
  while (true) {
    if (!ReadByte(image, size, pos, &b)) return false;
    if (b == 0) break;
    rec->types.push_back(b);
  }
  LibRule& rule = rec->rule;
  if (!ReadByte(image, size, pos, &b)) return false;
  rule.level = static_cast<int8_t>(b);
  if (!ReadByte(image, size, pos, &rule.transform)) return false;
  if (!ReadByte(image, size, pos, &rule.kind)) return false;
  if (!ReadText(image, size, pos, &rule.firstText)) return false;
  if (!ReadText(image, size, pos, &rule.secondText)) return false;
  if (!ReadByte(image, size, pos, &rule.hasValue)) return false;
  if (!ReadByte(image, size, pos, &rule.matchMode)) return false;
  if (rule.hasValue == 0) {
    rule.value = nullptr;
    return ReadByte(image, size, pos, &rec->valueFiller);
  }
  if (rule.kind == 2) {
    // A class identifier in its 16-byte form: zeros inside belong to it.
    if (size - *pos < 16) return false;
    rule.value = image + *pos;
    *pos += 16;
    return true;
  }
  // A value text, even an empty one, is a value.
  if (*pos >= size) return false;
  const void* nul = std::memchr(image + *pos, '\0', size - *pos);
  if (!nul) return false;
  rule.value = image + *pos;
  *pos = size_t(static_cast<const char*>(nul) - image) + 1;
  return true;
}

const std::vector<const LibRule*> kNoRules;

}  // namespace

bool ParseRuleRecords(const char* image, size_t size, std::vector<LibRuleRecord>* out,
                      size_t* errorOffset) {
  out->clear();
  if (size < kLibHeaderSize) {
    if (errorOffset) *errorOffset = 0;
    return false;
  }
  size_t pos = kLibHeaderSize;
  while (pos < size) {
    LibRuleRecord rec;
    rec.offset = pos;
    if (!ReadRecord(image, size, &pos, &rec)) {
      out->clear();
      if (errorOffset) *errorOffset = rec.offset;
      return false;
    }
    out->push_back(std::move(rec));
  }
  return true;
}

CDefaultRules::CDefaultRules() = default;

CDefaultRules::~CDefaultRules() { DiscardRules(); }

void CDefaultRules::DiscardRules() {
  for (auto& list : m_typeLists) list.clear();
  for (LibRule* rule : m_allRules) delete rule;
  m_allRules.clear();
  m_image.clear();
  m_image.shrink_to_fit();
  m_typeListsInUse = 0;
  m_version = 0;
  m_loaded = false;
}

void CDefaultRules::Clear() {
  DiscardRules();
  m_stamp = 0;
  m_haveStamp = false;
}

void CDefaultRules::AddToTypeLists(const LibRule* rule, const std::vector<uint8_t>& types) {
  for (uint8_t type : types) {
    // The item types 200 to 220 have no list; rules naming them rate nothing.
    if (type == 0 || type >= kDefaultRuleTypeLists) continue;
    if (type >= m_typeListsInUse) m_typeListsInUse = type + 1u;
    m_typeLists[type].push_back(rule);
  }
}

void CDefaultRules::AddRule(const LibRule& rule, const std::vector<uint8_t>& types) {
  auto* copy = new LibRule(rule);
  m_allRules.push_back(copy);
  AddToTypeLists(copy, types);
}

bool CDefaultRules::LoadFromImage(std::string image) {
  DiscardRules();
  m_image = std::move(image);
  std::vector<LibRuleRecord> records;
  if (!ParseRuleRecords(m_image.data(), m_image.size(), &records, nullptr)) {
    // A damaged table gives no rules at all rather than the ones before the damage.
    DiscardRules();
    return false;
  }
  m_version = ReadLe32(m_image.data() + kLibNumberOffset);
  m_allRules.reserve(records.size());
  for (const LibRuleRecord& rec : records) {
    auto* rule = new LibRule(rec.rule);
    m_allRules.push_back(rule);
    AddToTypeLists(rule, rec.types);
  }
  m_loaded = true;
  return true;
}

const std::vector<const LibRule*>& CDefaultRules::RulesForType(uint32_t type) const {
  if (type >= kDefaultRuleTypeLists) return kNoRules;
  return m_typeLists[type];
}

// DefaultRules() is defined with the engine's other objects of static
// lifetime (engine/statics.cpp), which fixes their order of construction.

}  // namespace talvor
