// How the host asked the next machine selection to open the machine
// (EngSetMachineOptions): read-only, scan-time changes allowed offline, the
// exclusive write lock.
#pragma once

#include <cstdint>

namespace talvor::machine {

uint32_t MachineOpenFlags();
void SetMachineOpenFlags(uint32_t flags);

}  // namespace talvor::machine
