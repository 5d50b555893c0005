// Kovoverify.dll: the file-trust library's exports.
#include <windows.h>

#include "plugins/trust_logic.h"
#include "plugins/win32_files.h"

namespace {

// Nothing throws across the library's exports: a fault answers "not
// vouched for" (0), as a file that could not be checked.
template <typename Check>
uint32_t Guarded(Check check) {
  try {
    return check();
  } catch (...) {
    return 0;
  }
}

}  // namespace

extern "C" {
uint32_t __cdecl CheckFileTrustW(const wchar_t* path) {
  return Guarded([&] { return talvor::plugins::CheckFileTrustW(reinterpret_cast<const char16_t*>(path)); });
}
uint32_t __cdecl CheckFileTrustA(const char* path) {
  return Guarded([&] { return talvor::plugins::CheckFileTrustA(path); });
}
uint32_t __cdecl ValidateKovoResourceSignA(const char* path) {
  return Guarded([&] { return talvor::plugins::ValidateKovoResourceSignA(path); });
}
uint32_t __cdecl QueryFileSignerA(const char* path, char* signer, uint32_t size) {
  return Guarded([&] { return talvor::plugins::QueryFileSignerA(path, signer, size); });
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  return talvor::plugins::OnHelperDllNotification(instance, reason, false);
}
}
