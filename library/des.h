// DES (FIPS 46) in electronic-codebook mode: every 8-byte block is coded on its
// own, with no chaining and no padding. The library files use it for their body.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvor {

class CDes {
 public:
  explicit CDes(const uint8_t key[8]);

  void EncryptBlock(const uint8_t in[8], uint8_t out[8]) const;
  void DecryptBlock(const uint8_t in[8], uint8_t out[8]) const;
  // In place over `size` rounded down to a multiple of 8; the rest is untouched.
  void EncryptEcb(uint8_t* data, size_t size) const;
  void DecryptEcb(uint8_t* data, size_t size) const;

 private:
  // Each round key as two words lined up with the two rotations of the right
  // half that the round function reads its S-box inputs from.
  uint32_t m_keys[16][2];
};

// Reads a key written as 16 hex digits (either case). False on anything else.
bool ParseDesKeyHex(const char* hex, uint8_t key[8]);

}  // namespace talvor
