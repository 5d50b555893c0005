// Any bytes as a decoded text-table body: every field lies inside the text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "library/text_records.h"

// TextLength sets the limit for the fields, so one that reaches past the text aborts even while it
// is still inside the size bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvor;
  const char* body = reinterpret_cast<const char*>(data);
  const size_t text = TextLength(body, size);
  auto records = ParseTextRecordViews(body, size);
  for (const auto& fields : records) {
    if (fields.empty()) std::abort();
    for (std::string_view f : fields) {
      if (f.data() < body || f.data() + f.size() > body + text) std::abort();
      if (f.find('}') != std::string_view::npos) std::abort();
      if (f.find("\r\n") != std::string_view::npos) std::abort();
    }
  }
  // ParseTextRecords is held to the same number of records for the same bytes; what its records
  // contain is not compared.
  if (ParseTextRecords(body, size).size() != records.size()) std::abort();
  return 0;
}
