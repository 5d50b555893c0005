// MD5 message digest (RFC 1321), the engine's own implementation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvor {

class CMd5 {
 public:
  CMd5();
  // Adds `size` bytes; may be called any number of times.
  void Update(const void* data, size_t size);
  // Writes the 16-byte digest. The object is reset afterwards and can hash anew.
  void Final(uint8_t digest[16]);

 private:
  void Reset();
  uint32_t m_state[4];
  uint64_t m_length;      // bytes hashed so far
  uint8_t m_block[64];    // partial block
  size_t m_blockUsed;
};

// One-shot digest of a buffer.
void Md5(const void* data, size_t size, uint8_t digest[16]);

}  // namespace talvor
