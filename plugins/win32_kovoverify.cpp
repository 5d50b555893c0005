// Kovoverify.dll: the file-trust library's exports.
#include <windows.h>

#include "plugins/trust_logic.h"
#include "plugins/win32_files.h"

extern "C" {
uint32_t __cdecl CheckFileTrustW(const wchar_t* path) {
  return talvor::plugins::CheckFileTrustW(reinterpret_cast<const char16_t*>(path));
}
uint32_t __cdecl CheckFileTrustA(const char* path) { return talvor::plugins::CheckFileTrustA(path); }
uint32_t __cdecl ValidateKovoResourceSignA(const char* path) {
  return talvor::plugins::ValidateKovoResourceSignA(path);
}
uint32_t __cdecl QueryFileSignerA(const char* path, char* signer, uint32_t size) {
  return talvor::plugins::QueryFileSignerA(path, signer, size);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  return talvor::plugins::OnHelperDllNotification(instance, reason, false);
}
}
