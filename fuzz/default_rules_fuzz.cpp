// Any bytes as a decoded LibDefa.dat image: all records or none, and every
// text and value lies inside the image.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "library/default_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvor;
  std::string image(reinterpret_cast<const char*>(data), size);
  CDefaultRules rules;
  const bool ok = rules.LoadFromImage(image);
  // A refused image must leave the object as if nothing had been loaded.
  if (!ok && (!rules.AllRules().empty() || rules.TypeListsInUse() != 0 || rules.Loaded())) std::abort();
  if (ok && rules.TypeListsInUse() > kDefaultRuleTypeLists) std::abort();
  std::vector<LibRuleRecord> records;
  size_t at = 0;
  // Parses the same buffer directly, since the record pointers can then be checked against image,
  // which must stay unchanged meanwhile.
  if (ParseRuleRecords(image.data(), image.size(), &records, &at) != ok) std::abort();
  for (const LibRuleRecord& rec : records) {
    const LibRule& r = rec.rule;
    // The terminator must lie inside too: in a 10-byte image, text at offset 8 passes with its NUL
    // at 9, but without one strlen stops at 10 and aborts.
    for (const char* t : {r.firstText, r.secondText})
      if (t && (t < image.data() || t + std::strlen(t) >= image.data() + image.size())) std::abort();
    // Kind 2 needs 16 readable bytes, other kinds at least one.
    if (r.value && (r.value < image.data() || r.value + (r.kind == 2 ? 16 : 1) > image.data() + image.size()))
      std::abort();
  }
  for (uint32_t t = 0; t < rules.TypeListsInUse(); ++t)
    for (const LibRule* r : rules.RulesForType(t)) (void)r->level;
  return 0;
}
