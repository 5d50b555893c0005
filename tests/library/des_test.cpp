/*
 * Checks CDes against published values, against OpenSSL on random data, and on data that is not a
 * whole number of blocks, then checks the parser for hex keys. The block tests encrypt first and
 * decrypt that same output, so both directions must agree with each other as well as with the
 * outside reference.
 */
#include "library/des.h"

#include <gtest/gtest.h>
#include <openssl/des.h>

#include <cstring>
#include <random>
#include <string>

namespace talvor {
namespace {

// Gives upper-case digits, high half first, so the result compares directly with the table's text;
// 0x85 becomes "85".
std::string Hex(const uint8_t* b, size_t n) {
  static const char d[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

// Each text is 16 hex digits, one 8-byte block.
struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// Published DES validation values: the worked example of the standard's
// literature and entries of the NIST known-answer tables (variable plaintext,
// variable key, permutation and substitution tests).
const Vector kVectors[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"0101010101010101", "2000000000000000", "2E8653104F3834EA"},
    {"0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
    {"1046913489980131", "0000000000000000", "88D55E54F54C97B4"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
};

TEST(Des, MatchesPublishedVectorsBothWays) {
  for (const Vector& v : kVectors) {
    uint8_t key[8], plain[8], out[8], back[8];
    ASSERT_TRUE(ParseDesKeyHex(v.key, key));
    // The key parser serves for the plaintext as well, since it only turns 16 hex digits into 8
    // bytes.
    ASSERT_TRUE(ParseDesKeyHex(v.plain, plain));
    CDes des(key);
    des.EncryptBlock(plain, out);
    EXPECT_EQ(Hex(out, 8), v.cipher) << "key " << v.key << " plain " << v.plain;
    des.DecryptBlock(out, back);
    EXPECT_EQ(Hex(back, 8), v.plain) << "key " << v.key;
  }
}

TEST(Des, AgreesWithOpenSslEcbOnRandomBlocks) {
  // The fixed seed gives the same keys and data in every run, so the round number in a failure
  // message is enough to find the case again.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 200; ++round) {
    uint8_t key[8];
    for (auto& b : key) b = uint8_t(rng());
    std::string data(8 * 16, '\0');
    for (auto& c : data) c = char(rng());

    DES_key_schedule schedule;
    // Random keys seldom have the odd parity DES keys are meant to carry, and OpenSSL's checked
    // call would refuse them.
    DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(key), &schedule);
    std::string expected = data;
    // DES_ecb_encrypt codes a single 8-byte block per call, so the 128 bytes take 16 calls, where
    // EncryptEcb takes the whole buffer.
    for (size_t i = 0; i < data.size(); i += 8)
      DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(&data[i]),
                      reinterpret_cast<DES_cblock*>(&expected[i]), &schedule, DES_ENCRYPT);

    CDes des(key);
    // EncryptEcb and DecryptEcb work in place, so data is kept apart for the last comparison.
    std::string ours = data;
    des.EncryptEcb(reinterpret_cast<uint8_t*>(&ours[0]), ours.size());
    ASSERT_EQ(ours, expected) << "round " << round;
    des.DecryptEcb(reinterpret_cast<uint8_t*>(&ours[0]), ours.size());
    ASSERT_EQ(ours, data) << "round " << round;
  }
}

TEST(Des, EcbLeavesTheBytesBeyondTheLastWholeBlock) {
  uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::string data = "0123456789abcdefXYZ";  // two blocks and three bytes
  std::string coded = data;
  CDes(key).EncryptEcb(reinterpret_cast<uint8_t*>(&coded[0]), coded.size());
  EXPECT_NE(coded.substr(0, 16), data.substr(0, 16));
  // Of the 19 bytes, 16 are coded and the last three stay readable; no padding is added.
  EXPECT_EQ(coded.substr(16), "XYZ");
  // Blocks are coded independently: equal plaintext blocks give equal output.
  std::string twice = "ABCDEFGHABCDEFGH";
  CDes(key).EncryptEcb(reinterpret_cast<uint8_t*>(&twice[0]), twice.size());
  EXPECT_EQ(twice.substr(0, 8), twice.substr(8, 8));
}

TEST(Des, KeyHexIsSixteenHexDigits) {
  uint8_t key[8];
  EXPECT_TRUE(ParseDesKeyHex("4b6F766F21536563", key));
  EXPECT_EQ(Hex(key, 8), "4B6F766F21536563");
  // The texts have no digits, 15, 17, a letter beyond F, and a leading space. The last two are 16
  // characters long, so a length test alone would let them through.
  for (const char* bad : {"", "4B6F766F2153656", "4B6F766F215365630", "4B6F766F2153656G", " B6F766F21536563"})
    EXPECT_FALSE(ParseDesKeyHex(bad, key)) << bad;
  EXPECT_FALSE(ParseDesKeyHex(nullptr, key));
}

}  // namespace
}  // namespace talvor
