// Special autoruns (group 36, code "O30"): the programs Windows starts through
// the Winlogon values, the legacy "load" and "run" values, the screen saver
// and the boot verification program. They are rated against the default
// rules, the cloud and the trust library, and reported; none of them is
// repaired (a wrong repair here can leave the machine unable to log on), so
// no repair entry point claims them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "online/cloud_query.h"
#include "platform/win32_types.h"
#include "talvor/talvor.h"

namespace talvor {

class CDefaultRules;

constexpr uint32_t kSpRunGroup = 36;
extern const char kSpRunGroupCode[];  // "O30"
// The item type whose default rules rate these entries.
constexpr uint32_t kSpRunRuleType = 182;

// How one value becomes records.
enum SpRunSplit : uint32_t {
  kSpRunSplitSpaces = 1,  // each piece between blanks
  kSpRunSplitCommas = 2,  // each piece between commas
  kSpRunSplitWhole = 3,   // the whole value
};

// One value the module reads.
struct SpRunLocation {
  platform::RootKey root;
  const char* keyPath;
  const char* valueName;
  SpRunSplit split;
};
// The twelve values in scan order.
const std::vector<SpRunLocation>& SpRunLocations();

class CSpRunModule : public CCloudQuery {
 public:
  CSpRunModule() = default;
  ~CSpRunModule() override;

  // Scans the twelve values, rates the entries and appends those not rated
  // as stock values (level 0) to `items`, in scan order.
  void Load(std::vector<HIJACK_INFO*>& items);
  // "O30 - <level> - <root>\\..\\<key>: [<name>] [<description>] <data>\r\n",
  // cut to `size`; 0 for items of other groups.
  int WriteReportLine(const HIJACK_INFO* item, char* buffer, size_t size);
  // "O30 - SEPRUN:name|data|file|root\\key|version|size|md5|company|description|\r\n"
  // appended to *out; 0 for items of other groups.
  int WriteMachineLine(const HIJACK_INFO* item, std::string* out);

  // The cloud result belongs to the item when its digest is the one of the
  // item's "MD5值:" line (line 8).
  int MatchResult(HIJACK_INFO* item, const SMART_QUERY_RESULT& result) override;

  // Rates `records` against the rules of type 182: kind 3 compares the file,
  // kind 1 the value, kind 5 the value name; a later matching rule overrides
  // an earlier level, and the first matching rule with a second text gives
  // the company field. Nothing happens when the rules hold no list of type 182.
  static void RateAgainstRules(const CDefaultRules& rules, const std::vector<HIJACK_INFO*>& records);

  // The findings of the scan in progress (empty between scans).
  const std::vector<HIJACK_INFO*>& Records() const { return m_records; }

 private:
  void ScanLocation(const SpRunLocation& location);
  void ReadFileFacts();
  void TrustPass();

  std::vector<HIJACK_INFO*> m_records;
};

}  // namespace talvor
