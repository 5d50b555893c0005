// Items as CSV (RFC 4180): a header of English column names, the same names
// and fields as the JSON form, then one row per item; lines end in CR LF.
#pragma once

#include <string>
#include <vector>

#include "host_items.h"

namespace talvor_host {

// One field, quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text);
// One line of fields, ended by CR LF.
std::string CsvLine(const std::vector<std::string>& fields);
// The columns of an item row, in order.
const std::vector<std::string>& ItemCsvColumns();
// The text of one JSON value in a CSV cell: texts as they are, numbers in
// decimal, booleans true/false, the detail lines joined by line breaks.
std::string CsvCell(const Json& value);
// Header and rows of the items.
std::string ItemsCsv(const std::vector<Json>& items);

}  // namespace talvor_host
