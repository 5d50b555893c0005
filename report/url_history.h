// What the user fetched with the browser: the URL cache and the history
// store, web addresses only, sorted by what they point at. Programs, cabinets
// and RAR archives are listed for the host and for the upload ("O43" lines).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talvor {

struct UrlHistoryEntry {
  int source = 0;  // 1 URL cache, 0 history store
  std::string url;
  std::string localFile;   // URL cache only
  std::string title;       // history store only
  std::string firstDate;   // last access (cache) / last visit (history), "YYYY年MM月DD日"
  std::string secondDate;  // last modification (cache) / last update (history)
};

class CUrlHistory {
 public:
  // The lists, filled in reading order.
  enum List { kAll, kExe, kCab, kZip, kRar, kTxt, kRest, kListCount };

  // Reads the URL cache, then the history store; true when either opened.
  bool Collect();
  // Drops entries that are no web address, sorts the rest into the lists.
  void Classify(UrlHistoryEntry entry);
  const std::vector<UrlHistoryEntry>& Entries(List list) const { return m_lists[list]; }

  // The answer for the host: the ".exe", ".cab" and ".rar" entries, each
  // "first date|URL" (selector 1) or the URL alone, ending in CR LF; as many
  // as fit below `size`. 1 when the history could be read, 0 otherwise
  // (also for a null buffer or zero size).
  int WriteForHost(int32_t selector, char* buffer, uint32_t size);
  // The upload's block: "O43 - EXE:", "O43 - CAB:", "O43 - RAR:" lines; 0
  // (and an empty buffer) when it cannot be read or does not fit whole.
  int WriteMachineBlock(char* buffer, uint32_t size);

 private:
  std::vector<UrlHistoryEntry> m_lists[kListCount];
};

// "%d年%02d月%02d日" of a date.
std::string HistoryDate(int year, int month, int day);

}  // namespace talvor
