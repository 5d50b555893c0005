// Browser plug-ins (groups 58 "O2", 59 "O3", 53 "R3"): the in-process COM
// objects the system browser loads as helper objects, toolbars and
// address-bar search hooks, rated by "Libclsid.dat", the cloud and the trust
// library, removed on request, and written into both report forms.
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

constexpr uint32_t kGroupHelperObject = 58;  // "O2"
constexpr uint32_t kGroupToolbar = 59;       // "O3"
constexpr uint32_t kGroupSearchHook = 53;    // "R3"
constexpr uint32_t kClsidKindHelperObject = 0;
constexpr uint32_t kClsidKindToolbar = 1;
constexpr uint32_t kClsidKindSearchHook = 2;

extern const char kClsidLibraryFile[];    // "Libclsid.dat"
extern const char kHelperObjectsKey[];    // below HKLM / HKCU
extern const char kToolbarKey[];
extern const char kSearchHooksKey[];
extern const char kStockSearchHook[];     // the browser's own search hook, never listed
// The suite's own plug-ins: the toolbar / search hook whose file a repair
// keeps, and the class that neither report form lists.
extern const char kSuiteKeptFileClassId[];
extern const char kSuiteUnreportedClassId[];

class CClsidModule : public CCloudQuery {
 public:
  CClsidModule() = default;
  ~CClsidModule() override;

  // Scans the six places (helper objects, toolbars, search hooks; each under
  // HKLM, then HKCU), rates the findings (library, cloud, trust), fills their
  // detail lines and advice, and appends them to `items` in scan order. Items
  // of every level are appended.
  void Load(std::vector<HIJACK_INFO*>& items);
  // Claims an item of groups 58, 59 and 53 that carries a root, a key path
  // and a class identifier, and removes it: the helper object's key, or the
  // toolbar's / search hook's value, then the server file. 1 when the
  // registration is gone and the file is deleted, scheduled for deletion at
  // the next boot, absent, or one that is never deleted; 0 otherwise. Items
  // it does not claim give 0 and leave *claimed alone.
  int Remove(HIJACK_INFO* item, uint32_t* claimed);
  // "O2 - <level> - BHO: (<name>) - [<description>] - <clsid> - <file>\r\n"
  // (O3 "Toolbar", R3 "URLSearchHook"), cut to `size`; 0 for items of other
  // groups and for the suite's unreported class.
  int WriteReportLine(const HIJACK_INFO* item, char* buffer, size_t size);
  // "O2 - BHO:name|file|clsid|version|size|md5|company|description|\r\n"
  // ("O3 - TOOLBAR:", "R3 - URLHOOK:") appended to *out, the file facts read
  // afresh; 0 for items of other groups and for the unreported class.
  int WriteMachineLine(const HIJACK_INFO* item, std::string* out);

  // The cloud result belongs to the item when its digest is the one of the
  // item's "MD5值:" line (line 8).
  int MatchResult(HIJACK_INFO* item, const SMART_QUERY_RESULT& result) override;

  // Reloads "Libclsid.dat" when it changed and rates `records` by class
  // identifier: a library record {id},{level},{},{description},{company}
  // (the identifier without its braces) applies to every record whose clsid
  // is "{id}", any case. In file order: the description always, the company
  // and the level when not empty. One pass over the library, one over the
  // records.
  void ApplyLibrary(const std::vector<HIJACK_INFO*>& records);
  CLibFile& Library() { return m_library; }

  // The findings of the scan in progress (empty between scans).
  const std::vector<HIJACK_INFO*>& Records() const { return m_records; }

 private:
  void ScanHelperObjects(platform::RootKey root);
  void ScanValueNames(platform::RootKey root, const char* keyPath, uint32_t kind);
  void AddFinding(platform::RootKey root, uint32_t kind, const std::string& classId,
                  const std::string& keyPath);
  void ReadFileFacts();
  void TrustAndAdvice();

  std::vector<HIJACK_INFO*> m_records;
  CLibFile m_library;
};

// Whether the item is one of this module's three groups.
bool IsClsidGroup(uint32_t group);

}  // namespace talvor
