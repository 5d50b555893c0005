// The difference of two scans, item by item through their references: what
// an infection or a repair changed on a machine.
#pragma once

#include <string>
#include <vector>

#include "host_items.h"

namespace talvor_host {

struct FieldChange {
  std::string field;
  Json before, after;
};

struct ChangedItem {
  Json before, after;
  std::vector<FieldChange> changes;
};

struct ScanDiff {
  std::vector<Json> added;    // in the newer scan only
  std::vector<Json> removed;  // in the older scan only
  std::vector<ChangedItem> changed;
  bool Empty() const { return added.empty() && removed.empty() && changed.empty(); }
};

// Reads a scan written by `talvor scan --json`: an array of items (or an
// object of arrays by profile, as older versions wrote with --all-users).
// False with a one-line reason.
bool ReadScanFile(const std::string& path, std::vector<Json>* items, std::string* error);
// The items of `after` against those of `before`. Items pair by reference;
// ids, detail lines, the key's last-write time (shared by every value of a
// key) and the host path of the hive do not count as changes.
ScanDiff DiffScans(const std::vector<Json>& before, const std::vector<Json>& after);
// The difference as text (one line per item, one indented line per change,
// control characters escaped), as JSON ({"new":[], "removed":[], "changed":[]})
// and as CSV (one row per new or removed item and per changed field).
std::string DiffText(const ScanDiff& diff);
Json DiffJson(const ScanDiff& diff);
std::string DiffCsv(const ScanDiff& diff);

}  // namespace talvor_host
