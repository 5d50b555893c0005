// Feeds arbitrary bytes to the PE version-resource reader. The reader must
// neither crash nor read outside the bytes, and what it reports must hang
// together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/machine/pe_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  talvor::platform::VersionResource res;
  if (talvor::machine::ParsePeVersionResource(bytes, &res)) {
    for (const auto& [key, value] : res.strings)
      if (key.rfind("\\StringFileInfo\\", 0) != 0) std::abort();
  } else if (!res.strings.empty() || !res.translations.empty() || res.hasFixedInfo) {
    std::abort();  // a failed read must not leave a half-filled result
  }
  return 0;
}
