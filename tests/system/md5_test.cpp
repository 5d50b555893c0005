/*
 * Checks MD5 digests against fixed values, against the same bytes fed in pieces and against the
 * md5sum command. Hex joins the one-shot Md5 call to DigestToHex, so a fault in either shows in
 * the tests that use it. The streaming tests drive CMd5 directly: Update any number of times, then
 * Final, after which the object is ready for another message. The last test pins down DigestToHex
 * alone.
 */
#include "library/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "system/file_facts.h"

namespace talvor {
namespace {

std::string Hex(const std::string& data) {
  uint8_t digest[16];
  Md5(data.data(), data.size(), digest);
  return DigestToHex(digest);
}

TEST(Md5, Rfc1321TestSuite) {
  struct Case {
    const char* input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890"
       "1234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(c.input), c.digest) << '"' << c.input << '"';
}

// Padding edges: 55 bytes fit one block, 56 need a second, 64 a full extra one.
TEST(Md5, PaddingBoundaries) {
  // The padding adds one marker byte and an eight-byte length: 55 + 1 + 8 = 64 fills a block
  // exactly, while 56 + 1 + 8 = 65 runs over.
  EXPECT_EQ(Hex(std::string(55, 'a')), "ef1772b6dff9a122358552954ad0df65");
  EXPECT_EQ(Hex(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
  EXPECT_EQ(Hex(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
}

// Feeding the same bytes in pieces of any size gives the one-shot digest.
TEST(Md5, UpdateInPiecesMatchesOneShot) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string data(1000, '\0');
  for (char& c : data) c = static_cast<char>(random());
  const std::string expected = Hex(data);
  // The sizes lie around the 64-byte block and its double, where buffered bytes meet new ones. A
  // piece of 999 leaves a last piece of one byte, cut to length by std::min.
  for (size_t piece : {1u, 3u, 63u, 64u, 65u, 127u, 999u}) {
    CMd5 md5;
    for (size_t pos = 0; pos < data.size(); pos += piece)
      md5.Update(data.data() + pos, std::min(piece, data.size() - pos));
    uint8_t digest[16];
    md5.Final(digest);
    EXPECT_EQ(DigestToHex(digest), expected) << "piece " << piece;
  }
}

TEST(Md5, FinalResetsForTheNextMessage) {
  CMd5 md5;
  md5.Update("junk", 4);
  uint8_t digest[16];
  md5.Final(digest);
  md5.Update("abc", 3);
  md5.Final(digest);
  EXPECT_EQ(DigestToHex(digest), "900150983cd24fb0d6963f7d28e17f72");
}

// Real files of outside origin against the system's md5sum.
TEST(Md5, MatchesMd5sumOnRealFiles) {
  const std::string dir = TALVOR_TESTDATA_DIR "/hives/";
  for (const char* name : {"NTUSER.DAT.xz", "SYSTEM.xz", "UsrClass.dat.xz"}) {
    const std::string path = dir + name;
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    // The extra parentheses around the first iterator are needed: without them this line would
    // declare a function.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());

    FILE* pipe = popen(("md5sum '" + path + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
    pclose(pipe);
    // md5sum prints the 32 digits first and the file name after them, so the rest of the line is
    // dropped.
    EXPECT_EQ(Hex(bytes), std::string(line, 32)) << name;
  }
}

TEST(DigestToHex, LowerCaseInDigestOrderAndCutToBuffer) {
  uint8_t digest[16];
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(0xF0 + i);
  EXPECT_EQ(DigestToHex(digest), "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  // Size 5 leaves room for four digits and the NUL.
  EXPECT_EQ(DigestToHex(digest, 5), "f0f1");
  EXPECT_EQ(DigestToHex(digest, 0), "");
}

}  // namespace
}  // namespace talvor
