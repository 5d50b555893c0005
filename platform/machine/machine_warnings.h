// Lines for the host that a Win32 error code cannot carry, on both kinds of
// machine: a file or hive that could not be read, a write that was refused or
// failed and why. EngGetMachineWarnings lists them; each machine open starts
// an empty list.
#pragma once

#include <string>

namespace talvor::machine {

// Adds one line (UTF-8); repeats are dropped.
void AddMachineWarning(const std::string& message);
// Empties the list (done by every machine open).
void ResetMachineWarnings();

}  // namespace talvor::machine
