// The live Win32 platform: helper libraries, the host window and the factory.
#include <memory>
#include <string>

#include "platform/win32/backend.h"

namespace talvor::platform {

namespace win32 {

// Windows counts loads of the same library, so each successful Load needs its own Free. Zero
// stands for both an empty path and a failed load.
LibraryHandle Win32HelperLibraries::Load(const std::string& path) {
  if (path.empty()) return 0;
  return reinterpret_cast<LibraryHandle>(::LoadLibraryA(path.c_str()));
}

// The returned pointer is usable only while the library stays loaded; null means no such export or
// no library.
void* Win32HelperLibraries::GetProc(LibraryHandle library, const std::string& name) {
  if (library == 0) return nullptr;
  return reinterpret_cast<void*>(
      ::GetProcAddress(reinterpret_cast<HMODULE>(library), name.c_str()));
}

void Win32HelperLibraries::Free(LibraryHandle library) {
  if (library != 0) ::FreeLibrary(reinterpret_cast<HMODULE>(library));
}

bool Win32HostWindow::IsWindow(void* hwnd) {
  return hwnd != nullptr && ::IsWindow(static_cast<HWND>(hwnd)) != FALSE;
}

// Returns only after the window's procedure has handled the message, so a busy window holds up the
// caller.
intptr_t Win32HostWindow::SendMessage(void* hwnd, unsigned int message, uintptr_t wparam,
                                      intptr_t lparam) {
  return static_cast<intptr_t>(
      ::SendMessageA(static_cast<HWND>(hwnd), message, static_cast<WPARAM>(wparam),
                     static_cast<LPARAM>(lparam)));
}

// Handles what is already queued for the calling thread and returns without waiting once the queue
// is empty.
void Win32HostWindow::PumpMessages() {
  MSG message;
  while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }
}

}  // namespace win32

std::unique_ptr<IPlatform> CreateDefaultPlatform() {
  return std::make_unique<win32::Win32Platform>();
}

}  // namespace talvor::platform
