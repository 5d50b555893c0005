/*
 * Builds the cache and history lists from two sources, in a fixed order: first the records of an
 * index.dat file, then the described entries. Both readers fetch the file with ReadIndexFile, let
 * ParseIndexDat split it, drop the record kinds they don't list and convert times with LocalTime.
 * Their result tells whether a source was there, not whether it gave entries, so true may come
 * with an empty list.
 */
#include "platform/machine/machine_url_history.h"

#include "platform/machine/url_cache_file.h"

namespace talvor::machine {
namespace {

// File times count steps of 100 nanoseconds from 1601.
constexpr uint64_t kTicksPerSecond = 10000000ull;
// 134774 days of 86400 seconds.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600ll;
// NORMAL_CACHE_ENTRY: what the cache lists for a fetched file.
constexpr uint32_t kNormalCacheEntry = 0x00000001;

// The address of a history record: "Visited: user@http://..." keeps the
// address after the first "@".
bool HistoryAddress(const std::string& location, std::string* url) {
  static const std::string kVisited = "Visited:";
  if (location.compare(0, kVisited.size(), kVisited) != 0) return false;
  const size_t at = location.find('@');
  if (at == std::string::npos) return false;
  *url = location.substr(at + 1);
  return true;
}

}  // namespace

// Shifts the time by the clock's present offset from UTC. With an offset of 3600 seconds,
// 116444736005000000 gives 11644473600 whole seconds, hence 3600 after the subtraction and the
// shift, and the remaining 5000000 ticks give 500 milliseconds.
platform::SystemTime MachineUrlHistory::LocalTime(uint64_t fileTime) {
  auto& system = m_platform.System();
  const int64_t zone = ToSeconds(system.GetLocalTime()) - ToSeconds(system.GetSystemTime());
  const int64_t seconds = static_cast<int64_t>(fileTime / kTicksPerSecond) - kSecondsFrom1601To1970 + zone;
  return FromSeconds(seconds, static_cast<uint16_t>(fileTime % kTicksPerSecond / 10000));
}

// `*folder` ends in a backslash and is set before the read, so it may be filled even when the
// result is false.
bool MachineUrlHistory::ReadIndexFile(uint32_t csidl, const char* container, std::string* folder,
                                      std::string* bytes) {
  std::string base;
  if (!m_platform.System().GetSpecialFolder(csidl, false, &base) || base.empty()) return false;
  if (base.back() != '\\') base += '\\';
  *folder = base + container + "\\";
  return m_platform.Files().ReadFile(*folder + "index.dat", bytes) == platform::kErrorSuccess;
}

bool MachineUrlHistory::ReadUrlCache(std::vector<platform::UrlCacheEntry>* entries) {
  entries->clear();
  bool opened = false;
  std::string folder, bytes;
  std::vector<IndexDatRecord> records;
  if (ReadIndexFile(platform::kCsidlInternetCache, "Content.IE5", &folder, &bytes)) {
    // A damaged file still gives the records before the damage.
    ParseIndexDat(bytes, &records, nullptr);
    opened = true;
  }
  for (const IndexDatRecord& record : records) {
    if (record.kind != IndexDatKind::kCachedFile && record.kind != IndexDatKind::kCookie) continue;
    platform::UrlCacheEntry entry;
    entry.url = record.location;
    // The record's file name is relative to the container folder. An empty one stays empty, as
    // joining it would name the folder itself.
    if (!record.localFile.empty()) entry.localFile = folder + record.localFile;
    entry.entryType = record.kind == IndexDatKind::kCookie ? platform::kCookieCacheEntry : kNormalCacheEntry;
    entry.lastAccess = LocalTime(record.primaryTime);
    entry.lastModified = LocalTime(record.secondaryTime);
    entries->push_back(std::move(entry));
  }
  for (const MachineUrlEntry& described : m_describedCache) {
    platform::UrlCacheEntry entry;
    entry.url = described.url;
    entry.localFile = described.localFile;
    entry.entryType = kNormalCacheEntry;
    // A described entry carries a single time, which serves for both fields.
    entry.lastAccess = entry.lastModified = LocalTime(described.lastVisited);
    entries->push_back(std::move(entry));
  }
  return opened || !m_describedCache.empty();
}

bool MachineUrlHistory::ReadHistory(std::vector<platform::UrlHistoryEntry>* entries) {
  entries->clear();
  bool opened = false;
  std::string folder, bytes;
  std::vector<IndexDatRecord> records;
  if (ReadIndexFile(platform::kCsidlHistory, "History.IE5", &folder, &bytes)) {
    ParseIndexDat(bytes, &records, nullptr);
    opened = true;
  }
  // The store lists the visits of the main file; the daily and weekly
  // files below it only repeat them by period.
  for (const IndexDatRecord& record : records) {
    // A new entry for each record, since HistoryAddress writes the address straight into it.
    platform::UrlHistoryEntry entry;
    if (record.kind != IndexDatKind::kHistory || !HistoryAddress(record.location, &entry.url)) continue;
    entry.lastVisited = LocalTime(record.primaryTime);
    entry.lastUpdated = LocalTime(record.secondaryTime);
    entries->push_back(std::move(entry));
  }
  for (const MachineUrlEntry& described : m_describedHistory) {
    platform::UrlHistoryEntry entry;
    entry.url = described.url;
    entry.title = described.title;
    entry.lastVisited = entry.lastUpdated = LocalTime(described.lastVisited);
    entries->push_back(std::move(entry));
  }
  // An index file that was read but held no visits still counts as a source.
  return opened || !m_describedHistory.empty();
}

}  // namespace talvor::machine
