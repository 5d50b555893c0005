/*
 * Turns items held as JSON objects into CSV text. ItemsCsv writes the names of ItemCsvColumns as
 * the header and then looks up the same names in each item, so header and rows cannot fall out of
 * step. CsvCell makes the text of a value, and CsvLine passes each text through CsvField for
 * quoting.
 */
#include "host_csv.h"

namespace talvor_host {

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    // A quote inside a quoted field is doubled: a"b is written as "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string CsvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) line += ',';
    line += CsvField(fields[i]);
  }
  return line + "\r\n";
}

const std::vector<std::string>& ItemCsvColumns() {
  static const std::vector<std::string> columns = {
      "ref",       "id",          "ticked",      "level",        "levelName", "group",    "groupCode",
      "name",      "description", "repairMethod", "data",        "filePath",  "kind",     "company",
      "text2",     "number1",     "text3",       "rootKey",      "root",      "keyPath",  "backupPath",
      "value",     "number2",     "clsid",       "text4",        "details",   "fileExists", "size",
      "md5",       "sha256",      "version",     "fileModified", "fileCreated", "keyLastWrite",
      "profile",   "sid",         "hive"};
  return columns;
}

std::string CsvCell(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return value.dump();
  if (value.is_array()) {
    std::string lines;
    for (const Json& line : value) {
      const std::string text = CsvCell(line);
      // Empty lines are dropped, so unused detail slots leave no blank lines in the cell.
      if (text.empty()) continue;
      if (!lines.empty()) lines += '\n';
      lines += text;
    }
    return lines;
  }
  // Null and nested objects give an empty cell.
  return std::string();
}

std::string ItemsCsv(const std::vector<Json>& items) {
  std::string text = CsvLine(ItemCsvColumns());
  for (const Json& item : items) {
    std::vector<std::string> row;
    for (const std::string& column : ItemCsvColumns()) {
      auto found = item.find(column);
      // A missing field still takes its cell; without it the later values would move one column to
      // the left.
      row.push_back(found == item.end() ? std::string() : CsvCell(*found));
    }
    text += CsvLine(row);
  }
  return text;
}

}  // namespace talvor_host
