/*
 * Checks Base64Encode and Base64Decode against known pairs, against each other on random bytes,
 * and on malformed text, where the decoder must return false and leave the caller's string as it
 * was.
 */
#include "library/base64.h"

#include <gtest/gtest.h>

#include <random>

namespace talvor {
namespace {

TEST(Base64, EncodesTheStandardTestVectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(Base64Encode(std::string(plain)), coded);
    std::string back;
    ASSERT_TRUE(Base64Decode(coded, &back)) << coded;
    EXPECT_EQ(back, plain);
  }
  // The two characters beyond the letters and digits are '+' and '/'.
  EXPECT_EQ(Base64Encode(std::string("\xfb\xff\xbf", 3)), "+/+/");
}

TEST(Base64, RoundTripsRandomBytesOfEveryLengthRemainder) {
  std::mt19937 rng(7);
  // Lengths 0 to 63 give every remainder modulo 3, so texts ending in no, one and two '=' all
  // occur; the fixed seed makes a failure repeat.
  for (size_t n = 0; n < 64; ++n) {
    std::string bytes(n, '\0');
    for (auto& c : bytes) c = char(rng());
    std::string back;
    ASSERT_TRUE(Base64Decode(Base64Encode(bytes), &back));
    EXPECT_EQ(back, bytes) << n;
  }
}

TEST(Base64, DecodeIgnoresLineBreaksAndRejectsMalformedText) {
  std::string out = "kept";
  ASSERT_TRUE(Base64Decode("Zm9v\r\nYmFy", &out));
  EXPECT_EQ(out, "foobar");
  for (const char* bad : {"Zm9", "Zm9v!", "Z===", "Zg=a", "Zg==Zg==", "=Zg=", "Zm9vY"}) {
    // Set again for each text, so what one case wrote cannot affect the next.
    out = "kept";
    EXPECT_FALSE(Base64Decode(bad, &out)) << bad;
    EXPECT_EQ(out, "kept") << bad;
  }
}

}  // namespace
}  // namespace talvor
