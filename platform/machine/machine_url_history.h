// The URL cache and history store of a described machine or an offline
// installation: the current user's index.dat files, where Internet Explorer
// keeps them (the profile's Temporary Internet Files and History folders),
// and on a described machine also the entries machine.json lists.
#pragma once

#include <vector>

#include "platform/machine/machine_config.h"
#include "platform/platform.h"

namespace talvor::machine {

class MachineUrlHistory final : public platform::IUrlHistory {
 public:
  // Reads through the platform's files and special folders; times are made
  // local with the platform's clock (its local time less its UTC time).
  explicit MachineUrlHistory(platform::IPlatform& platform) : m_platform(platform) {}
  // Entries machine.json describes, listed after those of the files.
  void SetDescribedEntries(std::vector<MachineUrlEntry> cache, std::vector<MachineUrlEntry> history) {
    m_describedCache = std::move(cache);
    m_describedHistory = std::move(history);
  }
  bool ReadUrlCache(std::vector<platform::UrlCacheEntry>* entries) override;
  bool ReadHistory(std::vector<platform::UrlHistoryEntry>* entries) override;

 private:
  platform::SystemTime LocalTime(uint64_t fileTime);
  bool ReadIndexFile(uint32_t csidl, const char* container, std::string* folder, std::string* bytes);

  platform::IPlatform& m_platform;
  std::vector<MachineUrlEntry> m_describedCache;
  std::vector<MachineUrlEntry> m_describedHistory;
};

}  // namespace talvor::machine
