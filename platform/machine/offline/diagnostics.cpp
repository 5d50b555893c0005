/*
 * Keeps one list of warnings and one last error for the whole process, reached through Current.
 * The functions at the end give code outside the offline namespace access to the same state, so
 * both kinds of machine share one list.
 */
#include "platform/machine/offline/diagnostics.h"

#include <algorithm>

#include "platform/machine/machine_warnings.h"
#include "platform/machine/offline/offline_machine.h"

namespace talvor::machine {
namespace offline {
namespace {

struct State {
  std::vector<std::string> warnings;
  std::string lastError;
};

State& Current() {
  static State state;
  return state;
}

}  // namespace

void AddWarning(const std::string& message) {
  auto& warnings = Current().warnings;
  if (std::find(warnings.begin(), warnings.end(), message) == warnings.end())
    warnings.push_back(message);
}

// The message also joins the warnings, where it stays after ClearLastError.
void SetLastError(const std::string& message) {
  Current().lastError = message;
  AddWarning(message);
}

void ClearLastError() { Current().lastError.clear(); }

// Assigning a fresh State drops the warnings and the last error together.
void ResetDiagnostics() { Current() = State(); }

std::vector<std::string> Warnings() { return Current().warnings; }

std::string LastError() { return Current().lastError; }

}  // namespace offline

std::vector<std::string> OfflineWarnings() { return offline::Warnings(); }
void AddMachineWarning(const std::string& message) { offline::AddWarning(message); }
void ResetMachineWarnings() { offline::ResetDiagnostics(); }
std::string LastRegistryError() { return offline::LastError(); }

}  // namespace talvor::machine
