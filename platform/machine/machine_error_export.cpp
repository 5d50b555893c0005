// EngGetMachineError: why the last machine selection failed, for hosts that
// show it (Linux only).
#include <cstring>

#include "platform/machine/machine_platform.h"
#include "platform/platform.h"
#include "talvor/talvor.h"

extern "C" TALVOR_API int EngGetMachineError(char* buffer, uint32_t size) {
  // The default machine opens on first use; asked before any, it opens now.
  talvor::platform::Get();
  std::string error = talvor::machine::LastOpenError();
  if (error.empty()) return 0;
  uint32_t needed = static_cast<uint32_t>(error.size() + 1);
  if (buffer && size >= needed) std::memcpy(buffer, error.c_str(), needed);
  return static_cast<int>(needed);
}
