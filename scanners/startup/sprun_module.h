// Special autoruns (group 36, code "O30").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "talvor/talvor.h"

namespace talvor {

class CSpRunModule {
 public:
  // Scans its places and appends its findings to `items`; this build has
  // no places for it yet, so the scan finds nothing.
  void Load(std::vector<HIJACK_INFO*>& items) {}
  // Repairs an item of its groups; it owns none yet, so nothing is claimed.
  int Remove(HIJACK_INFO* item, uint32_t* claimed) { return 0; }
  // Writes the report line of an item of its groups; 0 when it has none.
  int WriteReportLine(const HIJACK_INFO* item, char* buffer, size_t size) { return 0; }
  // Appends the machine line of an item of its groups; 0 when it has none.
  int WriteMachineLine(const HIJACK_INFO*, std::string*) { return 0; }
};

}  // namespace talvor
