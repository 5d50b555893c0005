// CHijackItem: the working object of one finding; rates itself against the
// default rules and fills its public record.
#pragma once

#include <cstdint>
#include <string>

#include "engine/hijack_record.h"

namespace talvor {

class CDefaultRules;

constexpr size_t kItemTextSize = 260;

// Copies `text` into a fixed item buffer, cut to 259 bytes.
void CopyItemText(char (&buffer)[kItemTextSize], const std::string& text);

class CHijackItem {
 public:
  CHijackItem();
  virtual ~CHijackItem();
  // Repairs the item on the system; the base does nothing and returns 0.
  virtual int Fix();
  // Rates the item and fills the record; returns the group number.
  virtual uint32_t Finalize();

  // Sets groupCode to the code of m_type and returns the number of the first
  // group row with that code (0 for types of 221 or more, which leave
  // groupCode unchanged, and when no row matches).
  uint32_t GroupFromType();
  // Rates the item against `rules` (the default rule library unless given).
  void RateAgainstRules(const CDefaultRules& rules);

  uint32_t m_type = 0;
  char m_buffer[1024] = {};
  uint32_t m_id = 0;
  int32_t m_level = 3;
  uint32_t m_reserved = 0;
  uint32_t m_valueType = 1;  // 1: m_value holds text; else a 32-bit number in its first bytes
  char m_value[kItemTextSize] = {};
  char m_data[kItemTextSize] = {};
  char m_text4[kItemTextSize] = {};
  char m_classId[kItemTextSize] = {};
  char m_desc[kItemTextSize] = {};
  char m_advice[kItemTextSize] = {};
  char m_default[kItemTextSize] = {};
  char m_text7[kItemTextSize] = {};
  uint32_t m_rootKey = 0;
  char m_valueName[kItemTextSize] = {};
  char m_text8[kItemTextSize] = {};
  HIJACK_INFO* m_info = nullptr;  // never deleted by the item: the record outlives it

  CHijackItem(const CHijackItem&) = delete;
  CHijackItem& operator=(const CHijackItem&) = delete;
};

// The 16-byte form of a class identifier "{HHHHHHHH-HHHH-HHHH-HHHH-HHHHHHHHHHHH}"
// at the start of `text`: first group little-endian 32-bit, the second, third
// and fourth groups little-endian 16-bit, then the six bytes of the last group.
// False when the text does not begin with that form.
bool ClassIdToBytes(const char* text, uint8_t out[16]);

}  // namespace talvor
