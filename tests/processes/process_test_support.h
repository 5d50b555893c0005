// Shared pieces of the process, module and connection tests: inverted
// library images and a machine with a few standard processes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../startup/run_test_support.h"
#include "library/lib_container.h"
#include "platform/machine/builtin_helpers.h"
#include "platform/machine/machine_builder.h"

namespace talvor::testing {

// A LibTask.dat / LibDll.dat / LibDrv.dat image holding `body`.
inline std::string InvertedLibrary(const std::string& body) {
  const uint8_t header[16] = {0xE3, 0x24};
  return SealContainer(header, body, Coding::kInverted, nullptr);
}

inline const std::string kSystem32 = "C:\\WINDOWS\\system32";
inline const std::string kHostImage = "C:\\Program Files\\Talvor\\talvor.exe";

inline machine::BuiltProcess Proc(uint32_t pid, const std::string& image, const std::string& commandLine = "",
                                  uint32_t parent = 600) {
  machine::BuiltProcess p;
  p.pid = pid;
  p.parentPid = parent;
  p.imagePath = image;
  p.commandLine = commandLine;
  p.owner = "Administrator";
  p.workingSet = 5242880;
  return p;
}

// A trust library that vouches for one path, registered for one scope.
class ScopedTrust {
 public:
  explicit ScopedTrust(machine::BuiltinGetProc entry)
      : m_previous(machine::FindBuiltinHelper("kovoverify.dll")) {
    machine::RegisterBuiltinHelper("kovoverify.dll", entry);
  }
  ~ScopedTrust() {
    if (m_previous) machine::RegisterBuiltinHelper("kovoverify.dll", m_previous);
  }

 private:
  machine::BuiltinGetProc m_previous;
};

}  // namespace talvor::testing
