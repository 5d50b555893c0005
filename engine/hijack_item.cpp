/*
 * Rates one finding and writes the outcome to its public record. The constructor takes an id and
 * creates the record; once the item's fields are filled, Finalize compares them with the default
 * rules, then sets the tick, advice, level, id and group in the record. The level has to be
 * settled before the rest, because the tick and the advice depend on it.
 */
#include "engine/hijack_item.h"

#include <cstdio>
#include <cstring>

#include "engine/item_types.h"
#include "engine/vocabulary.h"
#include "library/default_rules.h"
#include "system/paths.h"

namespace talvor {

// A text of 300 bytes is cut to 259, with the zero at index 259; bytes, not characters, are
// counted.
void CopyItemText(char (&buffer)[kItemTextSize], const std::string& text) {
  size_t n = text.size() < kItemTextSize - 1 ? text.size() : kItemTextSize - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

CHijackItem::CHijackItem() : m_id(TakeNextItemId()), m_info(CreateRecord()) {
  // The record starts with every number 0; Finalize sets id, group and level.
  m_info->level = 0;
}

CHijackItem::~CHijackItem() = default;

int CHijackItem::Fix() { return 0; }

uint32_t CHijackItem::GroupFromType() {
  if (m_type >= kItemTypeCount) return 0;
  const char* code = ItemTypeCode(m_type);
  SetText(m_info->groupCode, code);
  if (!*code) return 0;
  return GroupNumberFromCode(code);
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `count` hex digits at `p`, or -1.
long HexRun(const char* p, int count) {
  long value = 0;
  for (int i = 0; i < count; ++i) {
    int d = HexDigit(p[i]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

}  // namespace

bool ClassIdToBytes(const char* text, uint8_t out[16]) {
  // {0D2E74C4-3C34-11d2-A27E-00C04FC30871}
  static const char kShape[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  // Stops at the terminating zero, so a short text is not read past its end. After this check the
  // HexRun calls below meet only hex digits; text after the closing brace is ignored.
  for (size_t i = 0; i < sizeof(kShape) - 1; ++i) {
    if (text[i] == '\0') return false;
    if (kShape[i] == 'X' ? HexDigit(text[i]) < 0 : text[i] != kShape[i]) return false;
  }
  uint32_t first = static_cast<uint32_t>(HexRun(text + 1, 8));
  uint16_t groups[3] = {static_cast<uint16_t>(HexRun(text + 10, 4)),
                        static_cast<uint16_t>(HexRun(text + 15, 4)),
                        static_cast<uint16_t>(HexRun(text + 20, 4))};
  // The sample above gives C4 74 2E 0D, 34 3C, D2 11, 7E A2, then 00 C0 4F C3 08 71. The fourth
  // group is swapped like the two before it, where a GUID in memory keeps it as written, so rule
  // values have to use this same order.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(first >> (8 * i));
  for (int g = 0; g < 3; ++g) {
    out[4 + 2 * g] = static_cast<uint8_t>(groups[g] & 0xFF);
    out[5 + 2 * g] = static_cast<uint8_t>(groups[g] >> 8);
  }
  for (int i = 0; i < 6; ++i) out[10 + i] = static_cast<uint8_t>(HexRun(text + 25 + 2 * i, 2));
  return true;
}

void CHijackItem::RateAgainstRules(const CDefaultRules& rules) {
  if (m_type >= rules.TypeListsInUse()) return;
  uint8_t classBytes[16];
  bool haveClassId = m_classId[0] != '\0' && ClassIdToBytes(m_classId, classBytes);

  // Rules that match one after another overwrite the level and, if they carry one, the
  // description, while the first advice stays: levels 2 and then 4 give 4. A changed m_desc is
  // also what a later rule of kind 5 compares.
  auto apply = [this](const LibRule& rule) {
    m_level = rule.level;
    if (rule.firstText) CopyItemText(m_desc, rule.firstText);
    if (rule.secondText && m_advice[0] == '\0') CopyItemText(m_advice, rule.secondText);
  };

  // One working text: a rule whose kind names no text sees the previous one.
  std::string working;
  for (const LibRule* rule : rules.RulesForType(m_type)) {
    switch (rule->kind) {
      case 3: working = m_data; break;
      case 1:
        if (m_valueType == 1) {
          working = m_value;
        } else {
          uint32_t number;
          std::memcpy(&number, m_value, sizeof(number));
          working = std::to_string(number);
        }
        break;
      case 5: working = m_desc; break;
      case 4: working = m_text4; break;
      case 7: working = m_text7; break;
      case 6: working = m_default; break;
      default: break;
    }
    // A class-id match ends the rating at once; a miss leaves working as it was for the next rule.
    if (rule->kind == 2) {
      if (haveClassId && rule->hasValue && rule->value &&
          std::memcmp(classBytes, rule->value, sizeof(classBytes)) == 0) {
        apply(*rule);
        return;
      }
      continue;
    }
    // The transform works on the one buffer in place, as the next rule sees it.
    if (rule->hasValue && rule->value) {
      ApplyTransform(rule->transform, working, rule->value);
      bool matches = rule->matchMode == 2 ? SameCommandLine(working, rule->value) == 1
                                          : EqualsNoCase(working, rule->value);
      if (matches) apply(*rule);
    } else {
      // A rule without a value matches any text that is not empty after the transform.
      ApplyTransform(rule->transform, working, nullptr);
      if (!working.empty()) apply(*rule);
    }
  }
}

uint32_t CHijackItem::Finalize() {
  // An item already at kLevelMedium skips the rules and keeps that level.
  if (m_level != kLevelMedium) RateAgainstRules(DefaultRules());
  if (m_level > 3) m_info->ticked = 1;
  if (IsEmpty(m_info->details[kAdviceLine]))
    SetText(m_info->details[kAdviceLine], AdviceForLevel(m_level));
  m_info->level = m_level;
  m_info->id = m_id;
  m_info->group = GroupFromType();
  return m_info->group;
}

}  // namespace talvor
