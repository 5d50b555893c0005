// Browser settings and the remaining groups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "talvor/talvor.h"

namespace talvor {

class CFixModule {
 public:
  // Building the module restores the item-type names (once per process).
  CFixModule();
  // The full scan; this build has no settings scanners yet, so it finds nothing.
  void Load(std::vector<HIJACK_INFO*>& items, int32_t level) {}
  // The selective scan; stores the number of findings it created.
  void FixLoad(std::vector<HIJACK_INFO*>& items, int32_t level, uint32_t scanMask,
               uint32_t* findingCount) {
    if (findingCount) *findingCount = 0;
  }
  // The browser-shortcut scan; 1 when it ran.
  int ScanBrowser(std::vector<HIJACK_INFO*>& items, int32_t level) { return 1; }
  // Claims groups 16, 18, 23, 24 and items of its own findings; none yet.
  int Remove(HIJACK_INFO* item, uint32_t* claimed) { return 0; }
  int WriteReportLine(const HIJACK_INFO* item, char* buffer, size_t size) { return 0; }
};

}  // namespace talvor
