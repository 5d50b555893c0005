#include "engine/hijack_record.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace talvor {
namespace {

const char kEmptyText[] = "";
uint32_t g_nextItemId = 1;

// Every string field of the record, in field order (37 of them).
std::vector<ENG_STRING*> StringFields(HIJACK_INFO* r) {
  std::vector<ENG_STRING*> fields = {&r->groupCode, &r->name,    &r->description, &r->repairMethod,
                                     &r->data,      &r->filePath, &r->company,    &r->text2,
                                     &r->text3,     &r->keyPath, &r->backupPath,  &r->value,
                                     &r->clsid};
  for (auto& line : r->details) fields.push_back(&line);
  fields.push_back(&r->text4);
  return fields;
}

void Release(ENG_STRING& field) {
  if (field.str && field.str != kEmptyText) delete[] field.str;
  field.str = kEmptyText;
}

}  // namespace

HIJACK_INFO* CreateRecord() {
  // Out of memory throws, so a scanning stage's fault guard contains it.
  auto* record = new HIJACK_INFO;
  std::memset(record, 0, sizeof(*record));
  for (ENG_STRING* field : StringFields(record)) field->str = kEmptyText;
  return record;
}

void DestroyRecord(HIJACK_INFO* record) {
  if (!record) return;
  for (ENG_STRING* field : StringFields(record)) Release(*field);
  delete record;
}

void SetText(ENG_STRING& field, const char* text) {
  if (!text || !*text) {
    Release(field);
    return;
  }
  size_t length = std::strlen(text);
  char* copy = new char[length + 1];
  std::memcpy(copy, text, length + 1);
  Release(field);
  field.str = copy;
}

void SetText(ENG_STRING& field, const std::string& text) { SetText(field, text.c_str()); }

void SetTextF(ENG_STRING& field, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<size_t>(length));
  }
  va_end(args);
  SetText(field, text);
}

uint32_t TakeNextItemId() { return g_nextItemId++; }
void ResetItemIdCounter() { g_nextItemId = 1; }

void InitRecord(uint32_t group, HIJACK_INFO* record, const char* groupCode) {
  if (!record) return;
  record->id = TakeNextItemId();
  record->ticked = 0;
  record->level = 3;
  record->kind = 0;
  record->number1 = 0;
  record->rootKey = 0;
  record->number2 = 0;
  record->group = group;
  if (groupCode) SetText(record->groupCode, groupCode);
}

}  // namespace talvor
