// The DES key of the library files, fixed when the engine is built.
#include "library/des.h"
#include "library/lib_container.h"

#ifndef TALVOR_DES_KEY_HEX
#error "TALVOR_DES_KEY_HEX (16 hex digits) must be defined by the build"
#endif

namespace talvor {
namespace {
constexpr bool IsKeyHex(const char* s) {
  int n = 0;
  for (; s[n]; ++n) {
    char c = s[n];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return n == 16;
}
static_assert(IsKeyHex(TALVOR_DES_KEY_HEX), "TALVOR_DES_KEY must be 16 hex digits");
}  // namespace

const uint8_t* LibraryDesKey() {
  static const struct Key {
    uint8_t bytes[8] = {};
    Key() { ParseDesKeyHex(TALVOR_DES_KEY_HEX, bytes); }
  } key;
  return key.bytes;
}

}  // namespace talvor
