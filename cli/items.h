// Items of a scan in the readable table the CLI prints.
#pragma once

#include <string>
#include <vector>

#include "host_items.h"

namespace talvor_cli {

using talvor_host::Json;

// One row per item (reference, id, tick, level with its name, group, name =
// data), then its non-empty detail lines; every text with its control
// characters escaped.
std::string ItemsTable(const std::vector<Json>& items);
// The same table written as the items come: the heading before the first
// row, one row (with its detail lines) per item, and the closing line after
// `count` rows (for none, the line that says so, without heading).
std::string ItemsTableHead();
void AppendItemRow(const Json& item, std::string* out);
void AppendItemRow(const talvor_host::ItemSummary& item, std::string* out);
std::string ItemsTableFoot(size_t count);
// The items of several profiles: the machine-wide ones first, then each
// profile's own under a heading (every profile scanned gets one).
std::string ItemsTableByProfile(const std::vector<Json>& items, const std::vector<std::string>& profiles);
// One line naming an item: "[id] CODE name = data (ref R)".
std::string DescribeItem(const Json& item);

}  // namespace talvor_cli
