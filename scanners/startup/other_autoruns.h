// The other autorun locations: scanned once on first use, listed for the host
// and the report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "talvor/talvor.h"

namespace talvor {

class COtherAutorunScanner {
 public:
  // The kept record at `position`, or null past the end; this build knows no
  // further autorun places yet, so the list is empty.
  HIJACK_INFO* At(uint32_t position) { return nullptr; }
  // The report block; 1 when at least one line was written.
  int WriteAutorunReport(std::string* text) {
    text->clear();
    return 0;
  }
  // The machine block of the upload; nonzero when it wrote a line.
  int WriteAutorunMachineReport(std::string* text) {
    text->clear();
    return 0;
  }
};

}  // namespace talvor
