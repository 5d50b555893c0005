#include "library/text_records.h"

#include <cstring>

namespace talvor {

size_t TextLength(const char* body, size_t size) {
  const void* nul = std::memchr(body, '\0', size);
  return nul ? size_t(static_cast<const char*>(nul) - body) : size;
}

void SplitTextRecord(std::string_view record, TextRecordView* fields) {
  fields->clear();
  const size_t length = record.size();
  size_t start = 1;  // record[0] is the opening brace, whatever it is
  while (true) {
    size_t close = record.find('}', start);
    if (close == std::string_view::npos) {
      // An unclosed field runs to the end of its record; it is the last one.
      fields->push_back(record.substr(start));
      return;
    }
    fields->push_back(record.substr(start, close - start));
    if (close + 2 >= length) return;  // '}' is last or followed by one character
    start = close + 3;                // skip the separator and the opening brace
  }
}

std::vector<TextRecordView> ParseTextRecordViews(const char* body, size_t size) {
  std::vector<TextRecordView> records;
  ForEachTextRecord(body, size, [&](const TextRecordView& fields) {
    records.push_back(fields);
    return true;
  });
  return records;
}

std::vector<std::vector<std::string>> ParseTextRecords(const char* body, size_t size) {
  std::vector<std::vector<std::string>> records;
  ForEachTextRecord(body, size, [&](const TextRecordView& fields) {
    records.emplace_back(fields.begin(), fields.end());
    return true;
  });
  return records;
}

}  // namespace talvor
