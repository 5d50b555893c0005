#include "engine/hijack_record.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace talvor {
namespace {

const char kEmptyText[] = "";
uint32_t g_nextItemId = 1;

// A record's text lives in a counted block: the records of one scan repeat
// the same texts (the group code, the key, the advice, the detail lines of
// a missing file ...), and a text set again shortly after is shared rather
// than copied. Texts are never changed in place, so sharing is unseen.
struct TextBlock {
  std::atomic<uint32_t> refs;
  uint32_t length;  // of the text, without its end
};
// The text follows its block.
constexpr size_t kTextOffset = sizeof(TextBlock);

TextBlock* BlockOf(const char* text) {
  return reinterpret_cast<TextBlock*>(const_cast<char*>(text) - kTextOffset);
}

const char* NewText(const char* text, size_t length) {
  char* memory = static_cast<char*>(::operator new(kTextOffset + length + 1));
  auto* block = new (memory) TextBlock;
  block->refs.store(1, std::memory_order_relaxed);
  block->length = static_cast<uint32_t>(length);
  std::memcpy(memory + kTextOffset, text, length + 1);
  return memory + kTextOffset;
}

const char* ShareText(const char* text) {
  BlockOf(text)->refs.fetch_add(1, std::memory_order_relaxed);
  return text;
}

void DropText(const char* text) {
  TextBlock* block = BlockOf(text);
  if (block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block->~TextBlock();
    ::operator delete(static_cast<void*>(block));
  }
}

// The texts this thread set last, by a hash of their content: each slot
// holds one reference, dropped when another text takes the slot or the
// thread ends.
class RecentTexts {
 public:
  ~RecentTexts() {
    for (const char*& slot : m_slots)
      if (slot) DropText(slot);
    Alive() = false;
  }
  static bool& Alive() {
    static thread_local bool alive = true;
    return alive;
  }
  // A shared copy of `text` (of `length` bytes): the recent one when it is
  // the same, else a new one that becomes the recent one.
  const char* Take(const char* text, size_t length) {
    // The length and the first and last bytes tell most texts apart; a
    // slot is shared only when the whole text is the same.
    uint32_t hash = 2166136261u ^ static_cast<uint32_t>(length);
    const size_t head = length < 8 ? length : 8;
    for (size_t i = 0; i < head; ++i) hash = (hash ^ static_cast<unsigned char>(text[i])) * 16777619u;
    for (size_t i = length > 16 ? length - 8 : head; i < length; ++i)
      hash = (hash ^ static_cast<unsigned char>(text[i])) * 16777619u;
    const char*& slot = m_slots[(hash ^ (hash >> 16)) % kSlots];
    if (slot && BlockOf(slot)->length == length && std::memcmp(slot, text, length) == 0) return ShareText(slot);
    const char* made = NewText(text, length);
    if (slot) DropText(slot);
    slot = ShareText(made);
    return made;
  }

 private:
  static constexpr size_t kSlots = 257;
  const char* m_slots[kSlots] = {};
};

const char* CopyText(const char* text, size_t length) {
#if !defined(_WIN32)
  // The DLL keeps no per-thread texts: a host may unload it while its
  // threads live on, and their ends would then run code that is gone.
  if (length < UINT32_MAX && RecentTexts::Alive()) {
    static thread_local RecentTexts recent;
    if (RecentTexts::Alive()) return recent.Take(text, length);
  }
#endif
  return NewText(text, length);
}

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
  if (field.str && field.str != kEmptyText) DropText(field.str);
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
  const char* copy = CopyText(text, std::strlen(text));
  Release(field);
  field.str = copy;
}

void SetText(ENG_STRING& field, const std::string& text) { SetText(field, text.c_str()); }

void SetTextF(ENG_STRING& field, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // Most texts fit a line's buffer: formatted once; longer ones again at their length.
  char line[512];
  const int length = std::vsnprintf(line, sizeof line, format, copy);
  va_end(copy);
  if (length <= 0) {
    va_end(args);
    SetText(field, "");
    return;
  }
  if (static_cast<size_t>(length) < sizeof line) {
    va_end(args);
    SetText(field, line);
    return;
  }
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, args);
  va_end(args);
  text.resize(static_cast<size_t>(length));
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
