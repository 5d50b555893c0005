// The URL cache (WinINet's cache entry walk) and the history store (the URL
// history object's IUrlHistoryStg) of the running system.
#include "platform/win32/backend.h"
#include "platform/win32/com_scope.h"

#include <wininet.h>
#include <urlhist.h>

#include <vector>

namespace talvor::platform::win32 {
namespace {

// {3C374A40-BAE4-11CF-BF7D-00AA006946EE} and the interface beside it.
const CLSID kUrlHistoryClass = {0x3C374A40, 0xBAE4, 0x11CF, {0xBF, 0x7D, 0x00, 0xAA, 0x00, 0x69, 0x46, 0xEE}};
const IID kUrlHistoryStg = {0x3C374A41, 0xBAE4, 0x11CF, {0xBF, 0x7D, 0x00, 0xAA, 0x00, 0x69, 0x46, 0xEE}};

constexpr DWORD kEntryBufferSize = 4096;

// Converts a UTC FILETIME to local wall-clock fields. A time that cannot be converted gives a
// default SystemTime, and a failed zone conversion leaves the UTC fields.
SystemTime LocalDate(const FILETIME& fileTime) {
  SYSTEMTIME utc{}, local{};
  SystemTime out;
  if (!::FileTimeToSystemTime(&fileTime, &utc)) return out;
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  out.year = local.wYear;
  out.month = local.wMonth;
  out.dayOfWeek = local.wDayOfWeek;
  out.day = local.wDay;
  out.hour = local.wHour;
  out.minute = local.wMinute;
  out.second = local.wSecond;
  out.milliseconds = local.wMilliseconds;
  return out;
}

// Converts in two passes, the first of which only measures. Because the input length is -1, the
// size counts the NUL, so "abc" measures 4 and the text is cut to 3 afterwards.
std::string Ansi(const wchar_t* text) {
  if (!text || !*text) return std::string();
  const int size = ::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return std::string();
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], size, nullptr, nullptr);
  out.resize(static_cast<size_t>(size - 1));
  return out;
}

}  // namespace

bool Win32UrlHistory::ReadUrlCache(std::vector<UrlCacheEntry>* entries) {
  entries->clear();
  std::vector<char> buffer(kEntryBufferSize);
  // The record and the strings its pointers lead to share this one buffer, so each entry must be
  // copied out before the next call overwrites it.
  auto* info = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
  DWORD size = kEntryBufferSize;
  // No handle comes back for an empty cache either, so false does not tell an error from having
  // nothing to list.
  HANDLE walk = ::FindFirstUrlCacheEntryA(nullptr, info, &size);
  if (!walk) return false;
  // The walk ends at the first failure, also at an entry larger than the
  // buffer.
  do {
    UrlCacheEntry entry;
    entry.entryType = info->CacheEntryType;
    if (info->lpszSourceUrlName) entry.url = info->lpszSourceUrlName;
    if (info->lpszLocalFileName) entry.localFile = info->lpszLocalFileName;
    entry.lastAccess = LocalDate(info->LastAccessTime);
    entry.lastModified = LocalDate(info->LastModifiedTime);
    entries->push_back(std::move(entry));
    // The previous call replaced this with the size it used; without the reset a longer entry that
    // follows would not fit.
    size = kEntryBufferSize;
  } while (::FindNextUrlCacheEntryA(walk, info, &size));
  ::FindCloseUrlCache(walk);
  return true;
}

bool Win32UrlHistory::ReadHistory(std::vector<UrlHistoryEntry>* entries) {
  entries->clear();
  // Declared ahead of the interface pointers, so this scope ends only after both have been
  // released.
  ComScope com;
  IUrlHistoryStg* store = nullptr;
  if (FAILED(::CoCreateInstance(kUrlHistoryClass, nullptr, CLSCTX_INPROC_SERVER, kUrlHistoryStg,
                                reinterpret_cast<void**>(&store))) ||
      !store)
    return false;
  IEnumSTATURL* walk = nullptr;
  if (SUCCEEDED(store->EnumUrls(&walk)) && walk) {
    for (;;) {
      STATURL record{};
      record.cbSize = sizeof(STATURL);
      ULONG fetched = 0;
      if (walk->Next(1, &record, &fetched) != S_OK || fetched != 1) break;
      UrlHistoryEntry entry;
      entry.url = Ansi(record.pwcsUrl);
      entry.title = Ansi(record.pwcsTitle);
      entry.lastVisited = LocalDate(record.ftLastVisited);
      entry.lastUpdated = LocalDate(record.ftLastUpdated);
      // The enumerator hands over ownership of both strings; they are freed only after Ansi has
      // made its copies.
      if (record.pwcsUrl) ::CoTaskMemFree(record.pwcsUrl);
      if (record.pwcsTitle) ::CoTaskMemFree(record.pwcsTitle);
      entries->push_back(std::move(entry));
    }
    walk->Release();
  }
  store->Release();
  // Also reached when no enumerator could be had, with the list left empty.
  return true;
}

}  // namespace talvor::platform::win32
