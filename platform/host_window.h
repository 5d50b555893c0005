// The host's window: progress and stop messages, and the thread's message pump.
#pragma once

#include <cstdint>

namespace talvor::platform {

class IHostWindow {
 public:
  virtual ~IHostWindow() = default;
  virtual bool IsWindow(void* hwnd) = 0;
  virtual intptr_t SendMessage(void* hwnd, unsigned int message, uintptr_t wparam,
                               intptr_t lparam) = 0;
  // PeekMessageA with removal, TranslateMessage, DispatchMessageA until empty.
  virtual void PumpMessages() = 0;
};

}  // namespace talvor::platform
