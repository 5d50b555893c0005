/*
 * Computes MD5 over data that arrives in pieces of any size. Update passes whole 64-byte blocks to
 * Transform and keeps the remainder in m_block; Final pads that remainder, appends the bit count
 * and writes the state out as the digest. Between calls m_blockUsed stays below 64, which both
 * methods rely on when they work out the room left in the block.
 */
#include "library/md5.h"

#include <cstring>

namespace talvor {
namespace {

// `n` must lie in 1..31, since a shift by 32 is undefined; the steps below pass 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadLe32(const uint8_t* p) {
  uint32_t v;
  // Copied instead of read through a cast pointer, because Update hands the caller's buffer
  // straight to Transform and it may have any alignment.
  std::memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  std::memcpy(p, &v, 4);
}

// The four round functions; F and G in the forms that need one operation less.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// Selects bit by bit: where z is 1 the result is y ^ (x ^ y) = x, where z is 0 it is y. F does the
// same with x as the selector.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// One step changes only the variable passed as `a`. The calls below rotate the argument order (a,
// d, c, b) instead of moving four values around. It expands to two statements, so it must not be
// the unbraced body of an `if` or a loop.
#define MD5_STEP(f, a, b, c, d, m, k, s) \
  a += f(b, c, d) + (m) + (k);           \
  a = Rotl(a, s) + (b)

// Processes `count` whole 64-byte blocks.
void Transform(uint32_t state[4], const uint8_t* data, size_t count) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; count; --count, data += 64) {
    const uint32_t m0 = LoadLe32(data), m1 = LoadLe32(data + 4), m2 = LoadLe32(data + 8),
                   m3 = LoadLe32(data + 12), m4 = LoadLe32(data + 16), m5 = LoadLe32(data + 20),
                   m6 = LoadLe32(data + 24), m7 = LoadLe32(data + 28), m8 = LoadLe32(data + 32),
                   m9 = LoadLe32(data + 36), m10 = LoadLe32(data + 40), m11 = LoadLe32(data + 44),
                   m12 = LoadLe32(data + 48), m13 = LoadLe32(data + 52), m14 = LoadLe32(data + 56),
                   m15 = LoadLe32(data + 60);
    // The state before this block, added back after the 64 steps so that each block builds on the
    // ones before it.
    const uint32_t aa = a, bb = b, cc = c, dd = d;

    // Round one takes the message words in order, 0 to 15. The order of the steps matters, as each
    // one uses the result of the step before.
    MD5_STEP(MD5_F, a, b, c, d, m0, 0xd76aa478, 7);
    MD5_STEP(MD5_F, d, a, b, c, m1, 0xe8c7b756, 12);
    MD5_STEP(MD5_F, c, d, a, b, m2, 0x242070db, 17);
    MD5_STEP(MD5_F, b, c, d, a, m3, 0xc1bdceee, 22);
    MD5_STEP(MD5_F, a, b, c, d, m4, 0xf57c0faf, 7);
    MD5_STEP(MD5_F, d, a, b, c, m5, 0x4787c62a, 12);
    MD5_STEP(MD5_F, c, d, a, b, m6, 0xa8304613, 17);
    MD5_STEP(MD5_F, b, c, d, a, m7, 0xfd469501, 22);
    MD5_STEP(MD5_F, a, b, c, d, m8, 0x698098d8, 7);
    MD5_STEP(MD5_F, d, a, b, c, m9, 0x8b44f7af, 12);
    MD5_STEP(MD5_F, c, d, a, b, m10, 0xffff5bb1, 17);
    MD5_STEP(MD5_F, b, c, d, a, m11, 0x895cd7be, 22);
    MD5_STEP(MD5_F, a, b, c, d, m12, 0x6b901122, 7);
    MD5_STEP(MD5_F, d, a, b, c, m13, 0xfd987193, 12);
    MD5_STEP(MD5_F, c, d, a, b, m14, 0xa679438e, 17);
    MD5_STEP(MD5_F, b, c, d, a, m15, 0x49b40821, 22);

    // Round two starts at word 1 and moves on by 5 modulo 16: 1, 6, 11, 0, 5 and so on.
    MD5_STEP(MD5_G, a, b, c, d, m1, 0xf61e2562, 5);
    MD5_STEP(MD5_G, d, a, b, c, m6, 0xc040b340, 9);
    MD5_STEP(MD5_G, c, d, a, b, m11, 0x265e5a51, 14);
    MD5_STEP(MD5_G, b, c, d, a, m0, 0xe9b6c7aa, 20);
    MD5_STEP(MD5_G, a, b, c, d, m5, 0xd62f105d, 5);
    MD5_STEP(MD5_G, d, a, b, c, m10, 0x02441453, 9);
    MD5_STEP(MD5_G, c, d, a, b, m15, 0xd8a1e681, 14);
    MD5_STEP(MD5_G, b, c, d, a, m4, 0xe7d3fbc8, 20);
    MD5_STEP(MD5_G, a, b, c, d, m9, 0x21e1cde6, 5);
    MD5_STEP(MD5_G, d, a, b, c, m14, 0xc33707d6, 9);
    MD5_STEP(MD5_G, c, d, a, b, m3, 0xf4d50d87, 14);
    MD5_STEP(MD5_G, b, c, d, a, m8, 0x455a14ed, 20);
    MD5_STEP(MD5_G, a, b, c, d, m13, 0xa9e3e905, 5);
    MD5_STEP(MD5_G, d, a, b, c, m2, 0xfcefa3f8, 9);
    MD5_STEP(MD5_G, c, d, a, b, m7, 0x676f02d9, 14);
    MD5_STEP(MD5_G, b, c, d, a, m12, 0x8d2a4c8a, 20);

    // Round three starts at word 5 and moves on by 3 modulo 16: 5, 8, 11, 14, 1.
    MD5_STEP(MD5_H, a, b, c, d, m5, 0xfffa3942, 4);
    MD5_STEP(MD5_H, d, a, b, c, m8, 0x8771f681, 11);
    MD5_STEP(MD5_H, c, d, a, b, m11, 0x6d9d6122, 16);
    MD5_STEP(MD5_H, b, c, d, a, m14, 0xfde5380c, 23);
    MD5_STEP(MD5_H, a, b, c, d, m1, 0xa4beea44, 4);
    MD5_STEP(MD5_H, d, a, b, c, m4, 0x4bdecfa9, 11);
    MD5_STEP(MD5_H, c, d, a, b, m7, 0xf6bb4b60, 16);
    MD5_STEP(MD5_H, b, c, d, a, m10, 0xbebfbc70, 23);
    MD5_STEP(MD5_H, a, b, c, d, m13, 0x289b7ec6, 4);
    MD5_STEP(MD5_H, d, a, b, c, m0, 0xeaa127fa, 11);
    MD5_STEP(MD5_H, c, d, a, b, m3, 0xd4ef3085, 16);
    MD5_STEP(MD5_H, b, c, d, a, m6, 0x04881d05, 23);
    MD5_STEP(MD5_H, a, b, c, d, m9, 0xd9d4d039, 4);
    MD5_STEP(MD5_H, d, a, b, c, m12, 0xe6db99e5, 11);
    MD5_STEP(MD5_H, c, d, a, b, m15, 0x1fa27cf8, 16);
    MD5_STEP(MD5_H, b, c, d, a, m2, 0xc4ac5665, 23);

    // Round four starts at word 0 and moves on by 7 modulo 16: 0, 7, 14, 5, 12.
    MD5_STEP(MD5_I, a, b, c, d, m0, 0xf4292244, 6);
    MD5_STEP(MD5_I, d, a, b, c, m7, 0x432aff97, 10);
    MD5_STEP(MD5_I, c, d, a, b, m14, 0xab9423a7, 15);
    MD5_STEP(MD5_I, b, c, d, a, m5, 0xfc93a039, 21);
    MD5_STEP(MD5_I, a, b, c, d, m12, 0x655b59c3, 6);
    MD5_STEP(MD5_I, d, a, b, c, m3, 0x8f0ccc92, 10);
    MD5_STEP(MD5_I, c, d, a, b, m10, 0xffeff47d, 15);
    MD5_STEP(MD5_I, b, c, d, a, m1, 0x85845dd1, 21);
    MD5_STEP(MD5_I, a, b, c, d, m8, 0x6fa87e4f, 6);
    MD5_STEP(MD5_I, d, a, b, c, m15, 0xfe2ce6e0, 10);
    MD5_STEP(MD5_I, c, d, a, b, m6, 0xa3014314, 15);
    MD5_STEP(MD5_I, b, c, d, a, m13, 0x4e0811a1, 21);
    MD5_STEP(MD5_I, a, b, c, d, m4, 0xf7537e82, 6);
    MD5_STEP(MD5_I, d, a, b, c, m11, 0xbd3af235, 10);
    MD5_STEP(MD5_I, c, d, a, b, m2, 0x2ad7d2bb, 15);
    MD5_STEP(MD5_I, b, c, d, a, m9, 0xeb86d391, 21);

    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

}  // namespace

CMd5::CMd5() { Reset(); }

// m_block is not cleared, as only its first m_blockUsed bytes are ever taken as data.
void CMd5::Reset() {
  m_state[0] = 0x67452301;
  m_state[1] = 0xefcdab89;
  m_state[2] = 0x98badcfe;
  m_state[3] = 0x10325476;
  m_length = 0;
  m_blockUsed = 0;
}

// Works in three stages: fill up a partial block, hash whole blocks directly from the input, keep
// the rest. With 10 bytes held and 150 arriving, 54 complete the block, 64 are hashed in place and
// 32 are kept.
void CMd5::Update(const void* data, size_t size) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  m_length += size;
  if (m_blockUsed) {
    const size_t take = size < 64 - m_blockUsed ? size : 64 - m_blockUsed;
    std::memcpy(m_block + m_blockUsed, in, take);
    m_blockUsed += take;
    in += take;
    size -= take;
    // Still not full, so the input is used up and there is nothing to hash yet.
    if (m_blockUsed < 64) return;
    Transform(m_state, m_block, 1);
    m_blockUsed = 0;
  }
  if (size >= 64) {
    const size_t blocks = size / 64;
    Transform(m_state, in, blocks);
    in += blocks * 64;
    size -= blocks * 64;
  }
  if (size) {
    std::memcpy(m_block, in, size);
    m_blockUsed = size;
  }
}

void CMd5::Final(uint8_t digest[16]) {
  const uint64_t bits = m_length * 8;
  // There is room for this byte because m_blockUsed is at most 63 here.
  m_block[m_blockUsed++] = 0x80;
  // The last 8 bytes of the final block belong to the length. With 55 bytes held the marker makes
  // 56 and one block is enough; with 56 it makes 57, so this block is zero-filled and hashed and
  // the length goes into another.
  if (m_blockUsed > 56) {
    std::memset(m_block + m_blockUsed, 0, 64 - m_blockUsed);
    Transform(m_state, m_block, 1);
    m_blockUsed = 0;
  }
  std::memset(m_block + m_blockUsed, 0, 56 - m_blockUsed);
  // The bit count is stored low word first, each word little-endian.
  StoreLe32(m_block + 56, static_cast<uint32_t>(bits));
  StoreLe32(m_block + 60, static_cast<uint32_t>(bits >> 32));
  Transform(m_state, m_block, 1);
  for (int i = 0; i < 4; ++i) StoreLe32(digest + 4 * i, m_state[i]);
  Reset();
}

// `digest` is written only after all input has been read, so it may lie in the same buffer, as it
// does in SealContainer.
void Md5(const void* data, size_t size, uint8_t digest[16]) {
  CMd5 md5;
  md5.Update(data, size);
  md5.Final(digest);
}

}  // namespace talvor
