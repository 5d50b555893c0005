// COM for the current thread while an object lives; the matching
// CoUninitialize only when this scope's CoInitialize counted.
#pragma once

#include "platform/win32/win32_api.h"

namespace talvor::platform::win32 {

class ComScope {
 public:
  ComScope() : m_result(::CoInitialize(nullptr)) {}
  ~ComScope() {
    if (SUCCEEDED(m_result)) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT m_result;
};

}  // namespace talvor::platform::win32
