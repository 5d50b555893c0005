/*
 * Keeps the host's open flags in one process-wide value that EngSetMachineOptions replaces whole,
 * so the last call wins.
 */
#include "platform/machine/machine_options.h"

#include "talvor/talvor.h"

namespace talvor::machine {
namespace {
uint32_t g_openFlags = 0;
}  // namespace

uint32_t MachineOpenFlags() { return g_openFlags; }
void SetMachineOpenFlags(uint32_t flags) { g_openFlags = flags; }

}  // namespace talvor::machine

extern "C" TALVOR_API void EngSetMachineOptions(uint32_t flags) {
  talvor::machine::SetMachineOpenFlags(flags);
}
