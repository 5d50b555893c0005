/*
 * Compares SHA-256 digests with known hex strings, for whole messages and for a message fed in
 * pieces. One Hex overload hashes a string in a single call and hands the digest to the other,
 * which prints it as lower-case hex. The streaming test takes such a whole-message digest as its
 * reference.
 */
#include "library/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

namespace talvor {
namespace {

// The parameter is a plain pointer, so the caller must supply 32 bytes.
std::string Hex(const uint8_t digest[32]) {
  std::string text;
  char pair[3];
  for (int i = 0; i < 32; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    text += pair;
  }
  return text;
}

std::string Hex(const std::string& data) {
  uint8_t digest[32];
  Sha256(data.data(), data.size(), digest);
  return Hex(digest);
}

// The published test vectors, and messages whose padding falls on the block
// boundaries (55, 56 and 64 bytes).
TEST(Sha256, StandardTestVectors) {
  // Padding adds one byte and an 8-byte length: 55 + 9 = 64 fills one block, 56 spills into a
  // second, and 64 needs a further block for the padding alone.
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(c.input), c.digest) << c.input.size() << " bytes";
}

// Fed in pieces of any size, the digest is the one of the whole message;
// the object hashes anew after Final.
TEST(Sha256, StreamedInPiecesGivesTheSameDigest) {
  std::mt19937 random(7);
  std::string data(5000, '\0');
  for (char& c : data) c = static_cast<char>(random());
  const std::string whole = Hex(data);
  CSha256 hash;
  for (size_t piece : {1u, 63u, 64u, 65u, 1000u}) {
    // The last piece can be short: with 64, 78 pieces cover 4992 bytes and 8 are left.
    for (size_t pos = 0; pos < data.size(); pos += piece)
      hash.Update(data.data() + pos, std::min(piece, data.size() - pos));
    uint8_t digest[32];
    hash.Final(digest);
    EXPECT_EQ(Hex(digest), whole) << "pieces of " << piece;
  }
}

}  // namespace
}  // namespace talvor
