#include "library/name_records.h"

#include "system/paths.h"

namespace talvor {
namespace {

std::string_view Field(const TextRecordView& fields, size_t index) {
  return index < fields.size() ? fields[index] : std::string_view();
}

}  // namespace

bool ReadRunLibraryRecord(const TextRecordView& fields, RunLibraryRecord* record) {
  *record = RunLibraryRecord{Field(fields, 0), Field(fields, 1), Field(fields, 2), Field(fields, 3)};
  return !record->name.empty();
}

bool ReadServiceLibraryRecord(const TextRecordView& fields, ServiceLibraryRecord* record) {
  *record = ServiceLibraryRecord{Field(fields, 0), Field(fields, 1), Field(fields, 2), Field(fields, 3),
                                 Field(fields, 4)};
  return !record->name.empty();
}

bool ExpectedFileMatches(std::string_view expectedFile, const std::string& filePath) {
  if (expectedFile.empty()) return true;
  if (filePath.empty()) return false;
  const std::string pattern(expectedFile);
  if (pattern.find('*') != std::string::npos) return SameCommandLine(filePath, pattern) == 1;
  const std::string expanded = ExpandedCopy(pattern);
  if (EqualsNoCase(ExpandedCopy(filePath), expanded)) return true;
  // Both are whole file names, so each is quoted: a blank inside never starts
  // arguments, and files on disk compare in their long form.
  return SameCommandLine("\"" + filePath + "\"", "\"" + expanded + "\"") == 1;
}

}  // namespace talvor
