// Startup items (group 2, code "O4"): the Run keys and the Startup folders,
// their rating, and their disable / enable / delete through the disabled store.
//
// Disabled store: a registry entry moves into the subkey "KovoDisabled" of its
// Run key, with the same name and type and "rem " before its data; a Startup
// file moves into "<application data>\\Ardent\\KovoDisabled" (all users' or
// the user's, as its Startup folder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "library/lib_file.h"
#include "online/cloud_query.h"
#include "platform/win32_types.h"
#include "talvor/talvor.h"

namespace talvor {

constexpr uint32_t kRunGroup = 2;
constexpr uint32_t kRunKindRegistry = 0;
constexpr uint32_t kRunKindFile = 1;
extern const char kRunGroupCode[];     // "O4"
extern const char kRunDisabledKey[];   // "KovoDisabled"
extern const char kRunLibraryFile[];   // "LibRun.dat"
extern const char kRunRepairMethod[];  // what disabling a startup entry does

// One place the module scans.
struct RunLocation {
  platform::RootKey root;  // 0 for a Startup folder
  const char* keyPath;     // null for a Startup folder
  uint32_t folderCsidl;    // the Startup folder, when keyPath is null
  uint32_t storeCsidl;     // the application-data folder holding its store
  bool allUsers;
};
// The eleven places in scan order.
const std::vector<RunLocation>& RunLocations();

class CRunModule : public CCloudQuery {
 public:
  CRunModule() = default;
  ~CRunModule() override;

  // Scans every place, rates the findings (library, cloud, trust), fills
  // their detail lines and advice, and appends them to `items` in scan order.
  void Load(std::vector<HIJACK_INFO*>& items);
  // Disable of a startup item (EngRemove and EngDisable). Items of other
  // groups are not claimed. 1 when the entry now sits in the store.
  int Remove(HIJACK_INFO* item, uint32_t* claimed);
  // Moves a disabled entry back; 1 when it is active again.
  int Enable(HIJACK_INFO* item, uint32_t* claimed);
  // Deletes the entry from its place and from the store; 1 when neither
  // holds it any longer.
  int Delete(HIJACK_INFO* item, uint32_t* claimed);
  // "O4 - <level> - <place>: [<name>] [<description>] <command>\r\n", cut to
  // `size`; 0 for items of other groups.
  int WriteReportLine(const HIJACK_INFO* item, char* buffer, size_t size);
  // "O4 - AUTORUN:name|data|file|root\\key|version|size|md5|company|description|\r\n"
  // appended to *out; 0 for items of other groups.
  int WriteMachineLine(const HIJACK_INFO* item, std::string* out);
  // The cloud result belongs to the item when its digest is the one of the
  // item's "MD5值:" line (line 8).
  int MatchResult(HIJACK_INFO* item, const SMART_QUERY_RESULT& result) override;

  // The library cache of "LibRun.dat" (shared with the run-level query,
  // engine/level_queries.h).
  CLibFile& Library() { return m_library; }
  // Reloads "LibRun.dat" when it changed and rates `records` by name: every
  // record whose name equals a library record's name (any case) takes that
  // record's description and level; a later library record overrides an
  // earlier one. A library record that names an expected file rates only
  // records whose file matches it; a record of that name none of whose
  // library records fit keeps level 3 (or its higher level) and its own
  // description, and detail line 11 names the expected file. Costs one pass
  // over the library and one over the records.
  void ApplyLibrary(const std::vector<HIJACK_INFO*>& records);

  // The findings of the scan in progress (empty between scans).
  const std::vector<HIJACK_INFO*>& Records() const { return m_records; }

 private:
  void ScanRegistryLocation(platform::RootKey root, const std::string& keyPath);
  void ScanDisabledValues(platform::RootKey root, const std::string& keyPath);
  void ScanStartupFolder(const RunLocation& location);
  // Lists the files of a disabled store as disabled records of `folder`.
  void ListStore(const std::string& store, const std::string& folder);
  void ReadFileFacts();
  void TrustAndAdvice();

  int DisableValue(HIJACK_INFO* item);
  int EnableValue(HIJACK_INFO* item);
  int DeleteValue(HIJACK_INFO* item);
  int DisableFile(HIJACK_INFO* item);
  int EnableFile(HIJACK_INFO* item);
  int DeleteFile(HIJACK_INFO* item);

  std::vector<HIJACK_INFO*> m_records;
  CLibFile m_library;
};

// The file a Run value's command starts: CleanCommandPath, then a shortcut it
// names resolved to its target.
std::string RunCommandFile(const std::string& data);

}  // namespace talvor
