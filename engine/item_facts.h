// Evidence about an item: its file (existence, size, digests, version,
// times), its registry key's last-write time and, on installations scanned
// from another system, the profile and hive file it comes from.
#pragma once

#include <cstdint>
#include <string>

#include "talvor/talvor.h"

namespace talvor {

// "name=value\n" lines (engine text, control characters escaped), in this
// order and only where known: fileExists, size, md5, sha256, version,
// fileModified, fileCreated, keyLastWrite, hive, profile, sid. An item that
// names no file has no file lines; a missing file only "fileExists=0".
std::string ItemFactsText(const HIJACK_INFO& item);

// "YYYY-MM-DDTHH:MM:SSZ" of a FILETIME (UTC); empty for 0.
std::string IsoUtcTime(uint64_t fileTime);

}  // namespace talvor
