// Karst.dll: the anti-rootkit library's exports.
#include <windows.h>

#include "plugins/karst_logic.h"
#include "plugins/win32_files.h"

namespace {
talvor::plugins::CWin32HelperFiles* g_files = nullptr;
}

extern "C" {
int __cdecl LoadFileKillDriver(int mode, int flags) {
  return talvor::plugins::LoadFileKillDriver(mode, flags);
}
int __cdecl KillFile(const char* path, int force, int reserved) {
  return talvor::plugins::KillFile(path, force, reserved);
}
int __cdecl UnLoadMyDriver() { return talvor::plugins::UnLoadMyDriver(); }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_files = new talvor::plugins::CWin32HelperFiles(instance, false);
    talvor::plugins::SetHelperFiles(g_files);
  } else if (reason == DLL_PROCESS_DETACH) {
    talvor::plugins::SetHelperFiles(nullptr);
    delete g_files;
    g_files = nullptr;
  }
  return TRUE;
}
}
