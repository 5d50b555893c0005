// The record syntax of the six text tables. A decoded body is 8-bit text up to
// its first NUL; records are separated by CR LF; empty records and records
// beginning with ';' are skipped; a record is a run of fields written as
// {field0},{field1},... where the first character is taken as the opening
// brace whatever it is, a field runs to the next '}', and the next field
// begins two characters after it. The record ends at a '}' that is its last
// character or is followed by exactly one character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace talvor {

using TextRecordView = std::vector<std::string_view>;

// Calls `visit(const TextRecordView&)` for every record in order; the views
// point into `body`. Stops early when `visit` returns false.
template <typename Visit>
void ForEachTextRecord(const char* body, size_t size, Visit&& visit);

// Every record of the body with its fields as views into `body`.
std::vector<TextRecordView> ParseTextRecordViews(const char* body, size_t size);
// The same with copied fields.
std::vector<std::vector<std::string>> ParseTextRecords(const char* body, size_t size);

// The fields of one record (the text between two CR LF), as views.
void SplitTextRecord(std::string_view record, TextRecordView* fields);

// The length of the text part of a body: up to the first NUL or the end.
size_t TextLength(const char* body, size_t size);

template <typename Visit>
void ForEachTextRecord(const char* body, size_t size, Visit&& visit) {
  const size_t end = TextLength(body, size);
  TextRecordView fields;
  size_t pos = 0;
  while (pos < end) {
    std::string_view rest(body + pos, end - pos);
    size_t cut = rest.find("\r\n");
    std::string_view record = cut == std::string_view::npos ? rest : rest.substr(0, cut);
    pos = cut == std::string_view::npos ? end : pos + cut + 2;
    if (record.empty() || record[0] == ';') continue;
    SplitTextRecord(record, &fields);
    if (!visit(static_cast<const TextRecordView&>(fields))) return;
  }
}

}  // namespace talvor
