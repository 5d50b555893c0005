/*
 * Computes SHA-256 over data that arrives in pieces of any size. Update gathers input into 64-byte
 * blocks and Blocks sends them either to the processor's SHA instructions or to the portable
 * Block; both advance the same m_state and give the same result. Final feeds its padding and
 * length through Update as well, then writes the state out big-endian and resets the object.
 */
#include "library/sha256.h"

#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#include <immintrin.h>
// Set for compilers that offer GNU-style target attributes on x86; on other builds just the
// portable rounds are compiled.
#define TALVOR_SHA256_X86 1
#endif

namespace talvor {
namespace {

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

#ifdef TALVOR_SHA256_X86
// The processor's SHA extensions (with SSSE3 and SSE4.1 for the shuffles and
// blends around them): several times the speed of the portable rounds, which
// the digests of whole files need.
bool HasShaExtensions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Leaf 1 reports SSSE3 in ECX bit 9 and SSE4.1 in bit 19; leaf 7 reports the SHA extensions in
  // EBX bit 29. A leaf the processor lacks counts as no support.
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 9)) || !(c & (1u << 19))) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & (1u << 29)) != 0;
}

// The target attribute enables these instructions for this function alone, so the program still
// runs on older processors. Call it only when g_shaExtensions is true.
__attribute__((target("sha,ssse3,sse4.1"))) void BlocksWithShaExtensions(uint32_t state[8], const uint8_t* data,
                                                                         size_t blocks) {
  // Reverses the bytes in each 32-bit lane, since message words are big-endian: 61 62 63 80
  // becomes 0x61626380.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The state as the instructions want it: ABEF and CDGH.
  __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);
  // The vector names list the lanes from highest to lowest, so `efgh` holds h in its lowest lane.
  __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abefBefore = abef, cdghBefore = cdgh;
    __m128i w[4];  // the last sixteen message words, four to a vector
#pragma GCC unroll 16
    // Sixteen passes of four rounds each make the 64 rounds.
    for (int i = 0; i < 16; ++i) {
      __m128i words;
      if (i < 4) {
        words = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
      } else {
        // `w` is a ring of four vectors. back4 sits in the slot that `words` overwrites below, so
        // it has to be read first.
        const __m128i back4 = w[(i - 4) & 3], back3 = w[(i - 3) & 3], back2 = w[(i - 2) & 3], back1 = w[(i - 1) & 3];
        // Computes four schedule words at once. For i = 4 these are words 16 to 19: msg1 combines
        // words 0 to 4, the alignr supplies words 9 to 12, and msg2 adds the part that depends on
        // the two words before each.
        words = _mm_sha256msg2_epu32(
            _mm_add_epi32(_mm_sha256msg1_epu32(back4, back3), _mm_alignr_epi8(back1, back2, 4)), back1);
      }
      w[i & 3] = words;
      __m128i message = _mm_add_epi32(words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRound[4 * i])));
      // Each instruction does two rounds with the low two message words and returns the new ABEF,
      // while the old ABEF becomes the new CDGH. Writing the result to `cdgh` swaps the roles, and
      // the second call swaps them back.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
      message = _mm_shuffle_epi32(message, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }
  // Undoes the lane order from the top of the function, so that m_state again reads a to h and
  // either path can continue from it.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}

// Set during static initialization. A digest taken earlier than that reads false and goes through
// the portable rounds, with the same result.
const bool g_shaExtensions = HasShaExtensions();
#endif

}  // namespace

CSha256::CSha256() { Reset(); }

void CSha256::Reset() {
  std::memcpy(m_state, kInitial, sizeof m_state);
  m_length = 0;
  m_blockUsed = 0;
}

void CSha256::Blocks(const uint8_t* blocks, size_t count) {
#ifdef TALVOR_SHA256_X86
  if (g_shaExtensions) return BlocksWithShaExtensions(m_state, blocks, count);
#endif
  for (; count > 0; --count, blocks += 64) Block(blocks);
}

void CSha256::Block(const uint8_t block[64]) {
  uint32_t w[64];
  for (int t = 0; t < 16; ++t)
    w[t] = static_cast<uint32_t>(block[4 * t]) << 24 | static_cast<uint32_t>(block[4 * t + 1]) << 16 |
           static_cast<uint32_t>(block[4 * t + 2]) << 8 | static_cast<uint32_t>(block[4 * t + 3]);
  // Extends the 16 message words to 64; word 16, for example, comes from words 0, 1, 9 and 14.
  for (int t = 16; t < 64; ++t) {
    const uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
  uint32_t e = m_state[4], f = m_state[5], g = m_state[6], h = m_state[7];
  for (int t = 0; t < 64; ++t) {
    // `(e & f) ^ (~e & g)` picks f where e has a 1 bit and g elsewhere; the last term of t2 is the
    // bitwise majority of a, b and c.
    const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
    const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adds the working values to the old state instead of replacing it, which chains the blocks.
  m_state[0] += a;
  m_state[1] += b;
  m_state[2] += c;
  m_state[3] += d;
  m_state[4] += e;
  m_state[5] += f;
  m_state[6] += g;
  m_state[7] += h;
}

void CSha256::Update(const void* data, size_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  m_length += size;
  if (m_blockUsed) {
    const size_t take = size < 64 - m_blockUsed ? size : 64 - m_blockUsed;
    std::memcpy(m_block + m_blockUsed, bytes, take);
    m_blockUsed += take;
    bytes += take;
    size -= take;
    // The block is still partial, so all input has been stored.
    if (m_blockUsed < 64) return;
    Blocks(m_block, 1);
    m_blockUsed = 0;
  }
  const size_t whole = size / 64;
  // Whole blocks are hashed where they lie, without a copy through m_block.
  if (whole) Blocks(bytes, whole);
  bytes += whole * 64;
  size -= whole * 64;
  if (size) {
    std::memcpy(m_block, bytes, size);
    m_blockUsed = size;
  }
}

void CSha256::Final(uint8_t digest[32]) {
  // Taken before the padding, because the Update calls below add to m_length too.
  const uint64_t bits = m_length * 8;
  // Padding: one 1 bit, zeros up to 56 bytes of the last block, the length.
  static const uint8_t kPad[64] = {0x80};
  const size_t used = m_blockUsed;
  // Pads to 56 bytes modulo 64. With 3 bytes held it adds 53; with 60 held the length no longer
  // fits, so it adds 60 and ends 56 bytes into the next block. The largest amount, 64 bytes at 56
  // held, is just the size of kPad.
  Update(kPad, used < 56 ? 56 - used : 120 - used);
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  // These 8 bytes complete the last block, so Update hashes it and m_state is final.
  Update(length, 8);
  for (int i = 0; i < 8; ++i) {
    digest[4 * i] = static_cast<uint8_t>(m_state[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(m_state[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(m_state[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(m_state[i]);
  }
  Reset();
}

void Sha256(const void* data, size_t size, uint8_t digest[32]) {
  CSha256 hash;
  hash.Update(data, size);
  hash.Final(digest);
}

}  // namespace talvor
