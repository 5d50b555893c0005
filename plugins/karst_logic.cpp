/*
 * Deletes a file through the installed IHelperFiles and judges success by whether the path still
 * exists. KarstHelperProc turns a name into an entry point, and KillFile checks its input before
 * handing over to ForceDelete. The driver flag is separate state that KillFile does not consult.
 */
#include "plugins/karst_logic.h"

#include <atomic>
#include <cstring>

namespace talvor::plugins {
namespace {

constexpr long kErrorAccessDenied = 5;

std::atomic<bool> g_driverLoaded{false};

}  // namespace

bool ForceDelete(IHelperFiles& files, const std::string& path) {
  if (path.empty()) return false;
  if (!files.FileExists(path)) return true;
  // Windows refuses to delete a read-only file, so the attributes go first.
  files.ClearAttributes(path);
  if (files.RemoveFile(path) == kErrorAccessDenied && files.GrantAccess(path)) {
    // Cleared again because the first attempt may have lacked the rights just granted.
    files.ClearAttributes(path);
    files.RemoveFile(path);
  }
  // Trust only what is there afterwards, not the delete's answer.
  return !files.FileExists(path);
}

int TALVOR_CDECL LoadFileKillDriver(int mode, int flags) {
  g_driverLoaded = true;
  return 1;
}

int TALVOR_CDECL KillFile(const char* path, int force, int reserved) {
  IHelperFiles* files = HelperFiles();
  if (!files || !path || !*path) return 0;
  return ForceDelete(*files, path) ? 1 : 0;
}

int TALVOR_CDECL UnLoadMyDriver() {
  g_driverLoaded = false;
  return 1;
}

bool KillDriverLoaded() { return g_driverLoaded; }

void* KarstHelperProc(const char* name) {
  if (!name) return nullptr;
  if (std::strcmp(name, "LoadFileKillDriver") == 0) return reinterpret_cast<void*>(&LoadFileKillDriver);
  if (std::strcmp(name, "KillFile") == 0) return reinterpret_cast<void*>(&KillFile);
  if (std::strcmp(name, "UnLoadMyDriver") == 0) return reinterpret_cast<void*>(&UnLoadMyDriver);
  return nullptr;
}

}  // namespace talvor::plugins
