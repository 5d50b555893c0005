// Creation, destruction and string fields of the public item record HIJACK_INFO.
#pragma once

#include <cstdint>
#include <string>

#include "talvor/talvor.h"

namespace talvor {

constexpr int kDetailLineCount = 16;
constexpr int kAdviceLine = 14;

// A new record: every number 0, every string the empty text. Throws
// std::bad_alloc when memory runs out.
HIJACK_INFO* CreateRecord();
// Releases the record and its strings; null does nothing.
void DestroyRecord(HIJACK_INFO* record);

// Replaces a string field's text with a copy of `text`.
void SetText(ENG_STRING& field, const std::string& text);
void SetText(ENG_STRING& field, const char* text);
// printf-style form of SetText.
void SetTextF(ENG_STRING& field, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The field's text ("" for an unset field).
inline const char* Text(const ENG_STRING& field) { return field.str ? field.str : ""; }
inline bool IsEmpty(const ENG_STRING& field) { return Text(field)[0] == '\0'; }

// The process-wide item-id counter: starts at 1; EngInit and every clearing of
// the item list reset it.
uint32_t TakeNextItemId();
void ResetItemIdCounter();

// Sets up a record a module fills directly: the next id, ticked 0, level 3,
// kind/number1/rootKey/number2 0, the group number and (when non-null) the
// group code. A null record does nothing.
void InitRecord(uint32_t group, HIJACK_INFO* record, const char* groupCode);

}  // namespace talvor
