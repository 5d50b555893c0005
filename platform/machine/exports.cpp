// The Linux-only exports of the engine library (machine selection and the
// host's window procedure) and the backend's default platform.
#include <cstdlib>

#include "platform/machine/machine_options.h"
#include "platform/machine/machine_platform.h"
#include "platform/machine/machine_warnings.h"
#include "platform/machine/read_only_platform.h"
#include "platform/platform.h"
#include "talvor/talvor.h"

#if __has_include("platform/machine/offline/offline_machine.h")
#include "platform/machine/offline/offline_machine.h"
#define TALVOR_HAVE_OFFLINE 1
#endif

#ifndef TALVOR_DEFAULT_MACHINE
#define TALVOR_DEFAULT_MACHINE ""
#endif

namespace talvor::machine {

namespace {

// A machine opened read-only (TALVOR_MACHINE_READ_ONLY) refuses every change.
std::unique_ptr<platform::IPlatform> WithOpenOptions(std::unique_ptr<platform::IPlatform> opened) {
  if (opened && (MachineOpenFlags() & TALVOR_MACHINE_READ_ONLY)) return MakeReadOnly(std::move(opened));
  return opened;
}

}  // namespace

std::unique_ptr<platform::IPlatform> OpenMachineOrInstallation(const std::string& dir,
                                                               std::string* error) {
  ResetMachineWarnings();
#ifdef TALVOR_HAVE_OFFLINE
  // The one place where an offline Windows installation is recognised.
  if (IsOfflineInstallation(dir)) {
    // HKEY_CURRENT_USER is the profile TALVOR_USER names, else the only one.
    const char* user = std::getenv("TALVOR_USER");
    return WithOpenOptions(OpenOfflineInstallation(dir, user ? user : "", error));
  }
#endif
  return WithOpenOptions(OpenMachine(dir, EngineHomeDir(), error));
}

}  // namespace talvor::machine

namespace talvor::platform {

std::unique_ptr<IPlatform> CreateDefaultPlatform() {
  const char* env = std::getenv("TALVOR_MACHINE");
  std::string dir = env && *env ? env : TALVOR_DEFAULT_MACHINE;
  std::string error;
  auto opened = dir.empty() ? nullptr : machine::OpenMachineOrInstallation(dir, &error);
  if (opened) {
    machine::SetLastOpenError(std::string());
    return opened;
  }
  if (dir.empty()) error = "no machine chosen (TALVOR_MACHINE is not set)";
  machine::SetLastOpenError(error);
  machine::AddDebugOutput("Talvor: cannot open the machine: " + error);
  return machine::EmptyMachine(machine::EngineHomeDir());
}

}  // namespace talvor::platform

extern "C" {

TALVOR_API int EngSetMachine(const char* dir) {
  using namespace talvor;
  if (!dir || !*dir) {
    machine::SetLastOpenError("EngSetMachine: no directory given");
    return 0;
  }
  std::string error;
  auto opened = machine::OpenMachineOrInstallation(dir, &error);
  if (!opened) {
    // The previous platform stays in use.
    machine::SetLastOpenError(error);
    machine::AddDebugOutput("Talvor: cannot open the machine: " + error);
    return 0;
  }
  machine::SetLastOpenError(std::string());
  platform::Install(std::move(opened));
  return 1;
}

TALVOR_API void EngSetHostProc(TALVOR_HOST_PROC proc) { talvor::machine::SetHostProc(proc); }

}  // extern "C"
