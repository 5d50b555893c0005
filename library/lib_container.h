// The container shared by the seven library files: a 32-byte header (magic,
// a 32-bit number, an MD5 digest of everything behind the header) and a body
// stored DES-encrypted or with every byte inverted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace talvor {

constexpr size_t kLibHeaderSize = 32;
constexpr uint16_t kLibMagic = 0x24E3;  // the bytes E3 24
constexpr size_t kLibNumberOffset = 4;
constexpr size_t kLibDigestOffset = 16;

// How a library body is stored.
enum class Coding { kDes, kInverted };

// In-place DES decryption (electronic codebook) of `length` rounded down to a
// multiple of 8; the remaining bytes are left as they are.
void DecodeDes(void* buffer, size_t length, const uint8_t key[8]);
void EncodeDes(void* buffer, size_t length, const uint8_t key[8]);
// In-place complement of every byte of `length` rounded down to a multiple of
// 8, the same part that DES would code. Inverting is its own inverse.
void DecodeInverted(void* buffer, size_t length);

// The key the library files are made with (the build's TALVOR_DES_KEY).
const uint8_t* LibraryDesKey();

enum class ContainerError {
  kNone,
  kEmpty,           // no bytes at all
  kShort,           // fewer bytes than the header
  kDigestMismatch,  // bytes 16..31 are not the MD5 of bytes 32..n
  kBadMagic,        // the first two bytes are not E3 24
};

// Text of an error for messages, naming the offset it concerns.
const char* ContainerErrorText(ContainerError error);

// Checks the digest of a whole file image, decodes its body in place and,
// when `checkMagic`, tests the magic. On failure the image may be half
// decoded and must not be used.
ContainerError OpenContainer(std::string* image, Coding coding, bool checkMagic,
                             const uint8_t key[8]);

// Builds a file image: `header16` gives bytes 0..15 as stored (magic, number,
// the unread bytes), `body` the decoded body. The digest is filled in.
std::string SealContainer(const uint8_t header16[16], const std::string& body, Coding coding,
                          const uint8_t key[8]);

uint32_t ReadLe32(const void* p);

}  // namespace talvor
