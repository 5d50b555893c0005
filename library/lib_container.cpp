/*
 * Checks, decodes and builds library file images in memory. OpenContainer hashes the body as
 * stored and decodes it in place once the digest agrees; SealContainer runs the other way, coding
 * the body and then hashing the result. Both therefore hash coded bytes, and the header itself is
 * never coded.
 */
#include "library/lib_container.h"

#include <cstring>

#include "library/des.h"
#include "library/md5.h"

namespace talvor {

void DecodeDes(void* buffer, size_t length, const uint8_t key[8]) {
  CDes(key).DecryptEcb(static_cast<uint8_t*>(buffer), length);
}

void EncodeDes(void* buffer, size_t length, const uint8_t key[8]) {
  CDes(key).EncryptEcb(static_cast<uint8_t*>(buffer), length);
}

void DecodeInverted(void* buffer, size_t length) {
  auto* p = static_cast<uint8_t*>(buffer);
  // Clearing the low three bits rounds down: a length of 29 gives 24, and the last five bytes stay
  // plain.
  size_t coded = length & ~size_t(7);
  for (size_t i = 0; i < coded; ++i) p[i] = uint8_t(~p[i]);
}

const char* ContainerErrorText(ContainerError error) {
  switch (error) {
    case ContainerError::kNone: return "ok";
    case ContainerError::kEmpty: return "the file is empty (offset 0)";
    case ContainerError::kShort: return "the file is shorter than its 32-byte header (offset 0)";
    case ContainerError::kDigestMismatch:
      return "the MD5 digest at offset 16 does not match the bytes from offset 32 on";
    case ContainerError::kBadMagic: return "the magic at offset 0 is not E3 24";
  }
  return "unknown error";
}

// Built from single bytes, so `p` needs no alignment and the host byte order does not matter: 01
// 02 00 00 reads as 513.
uint32_t ReadLe32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

ContainerError OpenContainer(std::string* image, Coding coding, bool checkMagic,
                             const uint8_t key[8]) {
  if (image->empty()) return ContainerError::kEmpty;
  // The digest covers bytes 32..n, so anything shorter than the header
  // cannot be checked and is refused.
  if (image->size() < kLibHeaderSize) return ContainerError::kShort;
  auto* bytes = reinterpret_cast<uint8_t*>(&(*image)[0]);
  uint8_t digest[16];
  Md5(bytes + kLibHeaderSize, image->size() - kLibHeaderSize, digest);
  // Compared before decoding, so a mismatch leaves the image as it was read.
  if (std::memcmp(digest, bytes + kLibDigestOffset, 16) != 0)
    return ContainerError::kDigestMismatch;
  size_t bodySize = image->size() - kLibHeaderSize;
  if (coding == Coding::kDes) DecodeDes(bytes + kLibHeaderSize, bodySize, key);
  else DecodeInverted(bytes + kLibHeaderSize, bodySize);
  // The body is already decoded here, so kBadMagic hands back a changed image.
  if (checkMagic && (bytes[0] != (kLibMagic & 0xFF) || bytes[1] != (kLibMagic >> 8)))
    return ContainerError::kBadMagic;
  return ContainerError::kNone;
}

std::string SealContainer(const uint8_t header16[16], const std::string& body, Coding coding,
                          const uint8_t key[8]) {
  std::string image(kLibHeaderSize, '\0');
  std::memcpy(&image[0], header16, 16);
  image += body;
  auto* bytes = reinterpret_cast<uint8_t*>(&image[0]);
  if (coding == Coding::kDes) EncodeDes(bytes + kLibHeaderSize, body.size(), key);
  else DecodeInverted(bytes + kLibHeaderSize, body.size());
  // Must follow the coding step, because OpenContainer hashes the stored bytes before it decodes
  // them.
  Md5(bytes + kLibHeaderSize, body.size(), bytes + kLibDigestOffset);
  return image;
}

}  // namespace talvor
