// The Linux-only exports of the engine library (machine selection and the
// host's window procedure) and the backend's default platform.
#include <cstdlib>

#include "platform/machine/machine_lock.h"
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

// How long an open waits for another repair of the machine to finish.
constexpr int kExclusiveWaitMs = 2000;

// A machine opened read-only (TALVOR_MACHINE_READ_ONLY) refuses every change.
std::unique_ptr<platform::IPlatform> WithOpenOptions(std::unique_ptr<platform::IPlatform> opened) {
  if (opened && (MachineOpenFlags() & TALVOR_MACHINE_READ_ONLY)) return MakeReadOnly(std::move(opened));
  return opened;
}

}  // namespace

std::unique_ptr<platform::IPlatform> OpenMachineOrInstallation(const std::string& dir,
                                                               std::string* error) {
  ResetMachineWarnings();
  const bool exclusive = (MachineOpenFlags() & TALVOR_MACHINE_EXCLUSIVE) != 0;
  std::vector<std::string> lockFolders;
#ifdef TALVOR_HAVE_OFFLINE
  // The one place where an offline Windows installation is recognised.
  const bool offline = IsOfflineInstallation(dir);
  // HKEY_CURRENT_USER is the profile TALVOR_USER names, else the only one.
  const char* userEnv = std::getenv("TALVOR_USER");
  const std::string user = userEnv ? userEnv : "";
  if (exclusive && offline) lockFolders = OfflineLockFolders(dir, user);
#else
  const bool offline = false;
#endif
  if (exclusive && !offline) lockFolders = {dir};
  // The exclusive lock is taken before anything is read, so that what the
  // open reads is what the other repair left, and kept until the next open.
  MachineLocks locks;
  if (exclusive && !lockFolders.empty()) {
    std::string detail;
    if (!TakeMachineLocks(lockFolders, kExclusiveWaitMs, &locks, error, &detail)) {
      AddMachineWarning("cannot open " + dir + " for repair: " + detail);
      return nullptr;
    }
  }
  MachineLocks previous = HeldMachineLocks();
  {
    // Held while the machine opens too: the open's own writes (completing an
    // interrupted change) must not wait for this process's lock.
    MachineLocks both = previous;
    both.insert(both.end(), locks.begin(), locks.end());
    HoldMachineLocks(std::move(both));
  }
  std::unique_ptr<platform::IPlatform> opened;
#ifdef TALVOR_HAVE_OFFLINE
  if (offline) opened = WithOpenOptions(OpenOfflineInstallation(dir, user, error));
#endif
  if (!offline) opened = WithOpenOptions(OpenMachine(dir, EngineHomeDir(), error));
  // A failed open keeps the machine in use before it, and its lock.
  HoldMachineLocks(opened ? std::move(locks) : std::move(previous));
  return opened;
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
    // The previous platform stays in use; without one yet that is the
    // default machine, opened now as the first use would open it. The
    // failed open's warnings and error are what the host is told.
    if (!platform::IsInstalled()) {
#ifdef TALVOR_HAVE_OFFLINE
      const std::vector<std::string> warnings = machine::OfflineWarnings();
#endif
      platform::Get();
#ifdef TALVOR_HAVE_OFFLINE
      machine::ResetMachineWarnings();
      for (const std::string& warning : warnings) machine::AddMachineWarning(warning);
#endif
    }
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
