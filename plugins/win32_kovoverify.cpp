// Kovoverify.dll: the file-trust library's exports.
#include <windows.h>

#include "plugins/trust_logic.h"
#include "plugins/win32_files.h"

namespace {
talvor::plugins::CWin32HelperFiles* g_files = nullptr;
}

extern "C" {
uint32_t __cdecl CheckFileTrustW(const wchar_t* path) {
  return talvor::plugins::CheckFileTrustW(reinterpret_cast<const char16_t*>(path));
}
uint32_t __cdecl CheckFileTrustA(const char* path) { return talvor::plugins::CheckFileTrustA(path); }
uint32_t __cdecl ValidateKovoResourceSignA(const char* path) {
  return talvor::plugins::ValidateKovoResourceSignA(path);
}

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
