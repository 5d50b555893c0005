// A shared library the machine backend loads when a feature first needs it
// instead of linking it (it and what it links would cost every start).
#pragma once

#include <dlfcn.h>

#include <string>

namespace talvor::machine {

// dlopen of `file` by its name; null with `failure` saying why.
inline void* LoadLibraryFile(const char* file, std::string* failure) {
  void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    *failure = std::string("cannot load ") + file + ": " + (why ? why : "not found");
  }
  return library;
}

// The entry `name` of `library` as `*out`; false when the library lacks it.
template <typename F>
bool ResolveEntry(void* library, const char* name, F* out) {
  *out = reinterpret_cast<F>(dlsym(library, name));
  return *out != nullptr;
}

}  // namespace talvor::machine
