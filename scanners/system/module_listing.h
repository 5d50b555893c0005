// The loaded-module and driver listing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "talvor/talvor.h"

namespace talvor {

class CModuleDriverListing {
 public:
  // The record at `position`, or null past the end; nothing is collected yet.
  MODULE_RECORD* ModuleAt(uint32_t position) { return nullptr; }
  DRIVER_RECORD* DriverAt(uint32_t position) { return nullptr; }
  // Writes the module and driver block of the report into `buffer`.
  void WriteModuleReport(uint32_t mask, char* buffer, size_t size, uint32_t colorMode) {
    if (buffer && size) buffer[0] = '\0';
  }
};

}  // namespace talvor
