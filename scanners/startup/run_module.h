// Startup items (group 2, code "O4"): the Run keys and the Startup folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "talvor/talvor.h"

namespace talvor {

class CRunModule {
 public:
  // Scans the Run keys and Startup folders and appends the findings; this
  // build has no places for it yet, so the scan finds nothing.
  void Load(std::vector<HIJACK_INFO*>& items) {}
  // Disable, enable and delete of a startup item; nothing is claimed yet.
  int Remove(HIJACK_INFO* item, uint32_t* claimed) { return 0; }
  int Enable(HIJACK_INFO* item, uint32_t* claimed) { return 0; }
  int Delete(HIJACK_INFO* item, uint32_t* claimed) { return 0; }
  int WriteReportLine(const HIJACK_INFO* item, char* buffer, size_t size) { return 0; }
  int WriteMachineLine(const HIJACK_INFO* item, std::string* out) { return 0; }
  // The run-level query: the level of a named entry; 1 when the library
  // rates it. No library records are read yet, so every name is unknown (3).
  int RunLevel(const char* name, uint32_t* level, const char* file) {
    if (level) *level = 3;
    return 0;
  }
};

}  // namespace talvor
