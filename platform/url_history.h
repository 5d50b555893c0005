// The browser's URL cache and its history store, as the system lists them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/system_info.h"

namespace talvor::platform {

// Cache entry type bit of cookies (COOKIE_CACHE_ENTRY).
constexpr uint32_t kCookieCacheEntry = 0x00100000;

// One URL cache entry (FindFirstUrlCacheEntryA / FindNextUrlCacheEntryA).
struct UrlCacheEntry {
  std::string url;        // lpszSourceUrlName
  std::string localFile;  // lpszLocalFileName
  uint32_t entryType = 0;
  SystemTime lastAccess;    // local time
  SystemTime lastModified;  // local time
};

// One record of the history store (IUrlHistoryStg's STATURL).
struct UrlHistoryEntry {
  std::string url;    // ANSI code page
  std::string title;  // ANSI code page
  SystemTime lastVisited;  // local time
  SystemTime lastUpdated;  // local time
};

class IUrlHistory {
 public:
  virtual ~IUrlHistory() = default;
  // The entries in the order the source lists them; false (and no entries)
  // when the source cannot be opened.
  virtual bool ReadUrlCache(std::vector<UrlCacheEntry>* entries) = 0;
  virtual bool ReadHistory(std::vector<UrlHistoryEntry>* entries) = 0;
};

// A system without a browser: neither source opens.
class NoUrlHistory final : public IUrlHistory {
 public:
  bool ReadUrlCache(std::vector<UrlCacheEntry>* entries) override {
    entries->clear();
    return false;
  }
  bool ReadHistory(std::vector<UrlHistoryEntry>* entries) override {
    entries->clear();
    return false;
  }
};

}  // namespace talvor::platform
