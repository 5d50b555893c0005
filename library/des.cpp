/*
 * Implements the DES block cipher on 8-byte blocks, plus a parser for keys written as hex. The
 * constructor expands a key into sixteen pairs of words, laid out so that a round can XOR them
 * straight onto rotated data. Every block then goes through one template, which permutes the
 * halves, runs the rounds against a precomputed table and permutes back. Decryption is the same
 * path with the round keys taken in reverse order.
 */
#include "library/des.h"

#include <cstring>

namespace talvor {
namespace {

// The standard tables; bit positions count from 1 at the most significant bit.
constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// The first 24 entries pick from c (positions 1 to 28) and the last 24 from d (29 to 56).
constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                              23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                              41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                              44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, so c and d are back at their starting values after the last round.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// S-box i combined with the permutation P: input is the 6-bit group as it
// leaves the expansion (first bit most significant), output the 32-bit word.
struct SpTables {
  uint32_t t[8][64];
  SpTables() {
    for (int box = 0; box < 8; ++box) {
      for (int v = 0; v < 64; ++v) {
        // The outer two bits of the group choose the row and the inner four the column. For box 0
        // and v = 27 (binary 011011), row 1 and column 13 give 5, so s is 0x50000000 and the
        // permuted word is 0x00008001.
        int row = ((v >> 4) & 2) | (v & 1);
        int col = (v >> 1) & 0xF;
        uint32_t s = static_cast<uint32_t>(kSBoxes[box][row * 16 + col]) << (28 - 4 * box);
        uint32_t p = 0;
        for (int j = 0; j < 32; ++j)
          if (s & (0x80000000u >> (kP[j] - 1))) p |= 0x80000000u >> j;
        t[box][v] = p;
      }
    }
  }
};
// Filled during static initialization. Coding a block needs it complete, while building a key
// schedule does not use it.
const SpTables kSp;

// n must stay within 1 to 31, since n = 0 would shift a 32-bit value by 32, which is undefined.
inline uint32_t Rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadBe(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void StoreBe(uint32_t v, uint8_t* p) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Exchanges the bits of `a` selected by `mask << shift` with the bits of `b`
// selected by `mask`; the initial and final permutations are five such swaps.
inline void SwapBits(uint32_t& a, uint32_t& b, unsigned shift, uint32_t mask) {
  // t marks the selected bits that differ, and flipping those on both sides exchanges them. With
  // shift 4 and mask 0x0F0F0F0F, a = 0x12345678 and b = 0x9ABCDEF0 become 0xA2C4E608 and
  // 0x91B3D5F7.
  uint32_t t = ((a >> shift) ^ b) & mask;
  b ^= t;
  a ^= t << shift;
}

inline void InitialPermutation(uint32_t& l, uint32_t& r) {
  SwapBits(l, r, 4, 0x0F0F0F0Fu);
  SwapBits(l, r, 16, 0x0000FFFFu);
  SwapBits(r, l, 2, 0x33333333u);
  SwapBits(r, l, 8, 0x00FF00FFu);
  SwapBits(l, r, 1, 0x55555555u);
}

// Each swap is its own inverse, so running the same five in reverse order undoes the initial
// permutation.
inline void FinalPermutation(uint32_t& l, uint32_t& r) {
  SwapBits(l, r, 1, 0x55555555u);
  SwapBits(r, l, 8, 0x00FF00FFu);
  SwapBits(r, l, 2, 0x33333333u);
  SwapBits(l, r, 16, 0x0000FFFFu);
  SwapBits(l, r, 4, 0x0F0F0F0Fu);
}

// The round function. The eight 6-bit expansion groups of r are the low six
// bits of r rotated left by 5, 9, 13, ... 29, 1; rotations by 5 and 9 hold
// four of them each, one per byte.
inline uint32_t Feistel(uint32_t r, const uint32_t k[2]) {
  // Word a carries groups 0, 2, 4 and 6 and word b groups 1, 3, 5 and 7, in the byte order the key
  // schedule uses. The masks below drop the two spare bits of each byte. Each box fills its own
  // output bits, so OR can join the eight results.
  uint32_t a = Rotl(r, 5) ^ k[0];
  uint32_t b = Rotl(r, 9) ^ k[1];
  return kSp.t[0][a & 0x3F] | kSp.t[2][(a >> 24) & 0x3F] | kSp.t[4][(a >> 16) & 0x3F] |
         kSp.t[6][(a >> 8) & 0x3F] | kSp.t[1][b & 0x3F] | kSp.t[3][(b >> 24) & 0x3F] |
         kSp.t[5][(b >> 16) & 0x3F] | kSp.t[7][(b >> 8) & 0x3F];
}

template <bool kDecrypt>
inline void CodeBlock(const uint32_t (&keys)[16][2], const uint8_t* in, uint8_t* out) {
  // Both halves are read before anything is stored, so in and out may be the same buffer, as the
  // ECB loops require.
  uint32_t l = LoadBe(in);
  uint32_t r = LoadBe(in + 4);
  InitialPermutation(l, r);
  // Each pass does two rounds with the roles of l and r exchanged, which saves swapping the halves
  // after every round. Decryption starts with keys 15 and 14 and ends with 1 and 0.
  for (int round = 0; round < 16; round += 2) {
    const int k1 = kDecrypt ? 15 - round : round;
    const int k2 = kDecrypt ? 14 - round : round + 1;
    l ^= Feistel(r, keys[k1]);
    r ^= Feistel(l, keys[k2]);
  }
  // The halves change places after the last round.
  FinalPermutation(r, l);
  StoreBe(r, out);
  StoreBe(l, out + 4);
}

}  // namespace

CDes::CDes(const uint8_t key[8]) {
  uint64_t k = 0;
  // key[0] lands in the top byte, so table position 1 is its most significant bit and position n
  // is reached by shifting right by 64 - n. The lowest bit of each key byte is not selected by
  // kPc1 and has no effect on the schedule.
  for (int i = 0; i < 8; ++i) k = (k << 8) | key[i];
  uint32_t c = 0, d = 0;  // 28 bits each
  for (int i = 0; i < 28; ++i) {
    c = (c << 1) | uint32_t((k >> (64 - kPc1[i])) & 1);
    d = (d << 1) | uint32_t((k >> (64 - kPc1[i + 28])) & 1);
  }
  for (int round = 0; round < 16; ++round) {
    // The rotations accumulate from round to round, so the rounds must be derived in order.
    for (int s = 0; s < kShifts[round]; ++s) {
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFFu;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFFu;
    }
    uint64_t cd = (uint64_t(c) << 28) | d;  // 56 bits
    uint64_t sub = 0;                       // 48 bits
    for (int i = 0; i < 48; ++i) sub = (sub << 1) | ((cd >> (56 - kPc2[i])) & 1);
    uint32_t group[8];
    for (int g = 0; g < 8; ++g) group[g] = uint32_t((sub >> (42 - 6 * g)) & 0x3F);
    // Even groups go in the first word and odd ones in the second, each in the byte where Feistel
    // finds the matching data bits after its rotation by 5 or 9. Changing this layout means
    // changing the lookups there too.
    m_keys[round][0] = group[0] | (group[2] << 24) | (group[4] << 16) | (group[6] << 8);
    m_keys[round][1] = group[1] | (group[3] << 24) | (group[5] << 16) | (group[7] << 8);
  }
}

void CDes::EncryptBlock(const uint8_t in[8], uint8_t out[8]) const {
  CodeBlock<false>(m_keys, in, out);
}

void CDes::DecryptBlock(const uint8_t in[8], uint8_t out[8]) const {
  CodeBlock<true>(m_keys, in, out);
}

// Codes whole blocks in place, each independently of the others. A tail shorter than 8 bytes stays
// as it was: with size 20, the first 16 bytes are coded and the last 4 are untouched.
void CDes::EncryptEcb(uint8_t* data, size_t size) const {
  for (size_t i = 0; i + 8 <= size; i += 8) CodeBlock<false>(m_keys, data + i, data + i);
}

void CDes::DecryptEcb(uint8_t* data, size_t size) const {
  for (size_t i = 0; i + 8 <= size; i += 8) CodeBlock<true>(m_keys, data + i, data + i);
}

// Accepts exactly 16 hex digits in either case, without prefix or separators. Null or a wrong
// length leaves key untouched, but a bad digit is found midway, after earlier bytes have been
// written, so key is meaningful only on true.
bool ParseDesKeyHex(const char* hex, uint8_t key[8]) {
  if (!hex || std::strlen(hex) != 16) return false;
  for (int i = 0; i < 16; ++i) {
    char ch = hex[i];
    int v;
    if (ch >= '0' && ch <= '9') v = ch - '0';
    else if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
    else return false;
    // The first digit of a pair assigns the byte and clears its old content; the second fills the
    // low half. "3C" gives 0x30, then 0x3C.
    if (i % 2 == 0) key[i / 2] = uint8_t(v << 4);
    else key[i / 2] |= uint8_t(v);
  }
  return true;
}

}  // namespace talvor
