// Messages of the offline installation that a Win32 error code cannot carry:
// hives that could not be read, writes that were refused.
#pragma once

#include <string>
#include <vector>

namespace talvor::machine::offline {

// Adds a message once (repeats are dropped).
void AddWarning(const std::string& message);
void SetLastError(const std::string& message);
void ClearLastError();
void ResetDiagnostics();
std::vector<std::string> Warnings();
std::string LastError();

}  // namespace talvor::machine::offline
