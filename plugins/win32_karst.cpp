// Karst.dll: the anti-rootkit library's exports.
#include <windows.h>

#include "plugins/karst_logic.h"
#include "plugins/win32_files.h"

extern "C" {
int __cdecl LoadFileKillDriver(int mode, int flags) {
  return talvor::plugins::LoadFileKillDriver(mode, flags);
}
int __cdecl KillFile(const char* path, int force, int reserved) {
  return talvor::plugins::KillFile(path, force, reserved);
}
int __cdecl UnLoadMyDriver() { return talvor::plugins::UnLoadMyDriver(); }

// Passing false makes the folder that holds this DLL the engine's folder, so ReadEngineFile looks
// for data files right beside it and not one level up.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  return talvor::plugins::OnHelperDllNotification(instance, reason, false);
}
}
