// Loadable helper libraries (LoadLibraryA / GetProcAddress / FreeLibrary).
#pragma once

#include <cstdint>
#include <string>

namespace talvor::platform {

using LibraryHandle = uintptr_t;

class IHelperLibraries {
 public:
  virtual ~IHelperLibraries() = default;
  // 0 when the library cannot be loaded.
  virtual LibraryHandle Load(const std::string& path) = 0;
  // The named entry point (C calling convention), or null.
  virtual void* GetProc(LibraryHandle library, const std::string& name) = 0;
  virtual void Free(LibraryHandle library) = 0;
};

}  // namespace talvor::platform
