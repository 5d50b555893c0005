// The helper libraries' data files and the cloud result record come from
// outside the engine: parse arbitrary bytes as trust catalogue, verdict
// database and result record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "online/cloud_query.h"
#include "plugins/cloud_logic.h"
#include "plugins/helper_text.h"
#include "plugins/trust_logic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  talvor::plugins::TrustCatalogue::Parse(bytes);
  talvor::plugins::VerdictDatabase::Parse(bytes);
  talvor::plugins::Utf8ToUtf16(bytes);

  talvor::SMART_QUERY_RESULT result;
  std::memset(&result, 0, sizeof result);
  std::memcpy(&result, data, size < sizeof result ? size : sizeof result);
  talvor::VerdictToLevel(3, result);
  talvor::CloudResultDescription(result);
  talvor::CloudResultMatches("0123456789abcdef0123456789abcdef", result);
  return 0;
}
