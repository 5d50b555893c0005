// Feeds arbitrary bytes to the index.dat reader (the browser cache and
// history files of described and offline machines). A seed: the cache file in
// tests/fixtures/url_cache/. The reader must neither crash nor give records
// without a location when it says it read the file. Run it with
// -detect_leaks=0: libmsiecf itself leaks the values of some damaged records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/machine/url_cache_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<talvor::machine::IndexDatRecord> records;
  std::string error;
  if (!talvor::machine::ParseIndexDatHere(bytes, &records, &error) && error.empty()) std::abort();
  for (const auto& record : records)
    if (record.location.find('\0') != std::string::npos) std::abort();
  return 0;
}
