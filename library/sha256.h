// SHA-256 message digest (FIPS 180-4), the engine's own implementation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvor {

class CSha256 {
 public:
  CSha256();
  // Adds `size` bytes; may be called any number of times.
  void Update(const void* data, size_t size);
  // Writes the 32-byte digest. The object is reset afterwards and can hash anew.
  void Final(uint8_t digest[32]);

 private:
  void Reset();
  void Block(const uint8_t block[64]);
  // `count` consecutive 64-byte blocks, with the processor's SHA extensions
  // where it has them.
  void Blocks(const uint8_t* blocks, size_t count);
  uint32_t m_state[8];
  uint64_t m_length;    // bytes hashed so far
  uint8_t m_block[64];  // partial block
  size_t m_blockUsed;
};

// One-shot digest of a buffer.
void Sha256(const void* data, size_t size, uint8_t digest[32]);

}  // namespace talvor
