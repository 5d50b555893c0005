/*
 * Seals bodies into library images and opens them again, checking the stored layout as well as the
 * result. An image is a 32-byte header, whose second half is an MD5 digest, followed by the coded
 * body. SealContainer codes the body and then digests the coded bytes; OpenContainer tests the
 * image and decodes it in place, so the same string holds the plain body afterwards.
 */
#include "library/lib_container.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "library/des.h"
#include "library/md5.h"

namespace talvor {
namespace {

const uint8_t kKey[8] = {0x4B, 0x6F, 0x76, 0x6F, 0x21, 0x53, 0x65, 0x63};
// Bytes 0 and 1 are the magic; the 7 at offset 4 is the low byte of a little-endian number.
const uint8_t kHeader[16] = {0xE3, 0x24, 0, 0, 7, 0, 0, 0};

TEST(Container, SealAndOpenRoundTripForBothCodings) {
  const std::string body = "{explorer.exe},{资源管理器},{0}\r\n";  // not a multiple of 8
  for (Coding coding : {Coding::kDes, Coding::kInverted}) {
    std::string image = SealContainer(kHeader, body, coding, kKey);
    ASSERT_EQ(image.size(), kLibHeaderSize + body.size());
    EXPECT_EQ(ReadLe32(image.data() + kLibNumberOffset), 7u);
    // The digest covers the stored bytes behind the header.
    uint8_t digest[16];
    Md5(image.data() + kLibHeaderSize, image.size() - kLibHeaderSize, digest);
    EXPECT_EQ(0, std::memcmp(digest, image.data() + kLibDigestOffset, 16));
    // The body is stored coded, except its last n mod 8 bytes.
    const size_t tail = image.size() % 8;
    // The body has 38 bytes and the image 70, so tail is 6 for both, the header being a multiple
    // of 8. With a tail of 0 the last comparison below would only match two empty strings.
    ASSERT_GT(tail, 0u);
    EXPECT_NE(image.substr(kLibHeaderSize, 8), body.substr(0, 8));
    EXPECT_EQ(image.substr(image.size() - tail), body.substr(body.size() - tail));

    ASSERT_EQ(OpenContainer(&image, coding, true, kKey), ContainerError::kNone);
    EXPECT_EQ(image.substr(kLibHeaderSize), body);
  }
}

TEST(Container, RefusesDamagedOrWronglyCodedImages) {
  const std::string good = SealContainer(kHeader, std::string(40, 'x'), Coding::kDes, kKey);
  struct Case {
    const char* name;
    std::string image;
    Coding coding;
    bool checkMagic;
    ContainerError expected;
  };
  std::string altered = good;
  // Offset 40 is the ninth body byte, well behind the header, so only the digest can reveal the
  // change.
  altered[40] ^= 1;
  std::string badDigest = good;
  badDigest[kLibDigestOffset] ^= 0x80;
  std::string badMagic = good;
  // The digest does not cover the header, so this image still opens when the magic is not tested.
  badMagic[1] = 0x25;
  const Case cases[] = {
      {"empty", "", Coding::kDes, true, ContainerError::kEmpty},
      {"shorter than the header", good.substr(0, 31), Coding::kDes, true, ContainerError::kShort},
      {"truncated body", good.substr(0, good.size() - 1), Coding::kDes, true, ContainerError::kDigestMismatch},
      {"altered body byte", altered, Coding::kDes, true, ContainerError::kDigestMismatch},
      {"altered digest", badDigest, Coding::kDes, true, ContainerError::kDigestMismatch},
      {"wrong magic", badMagic, Coding::kDes, true, ContainerError::kBadMagic},
      {"magic not tested when not asked", badMagic, Coding::kDes, false, ContainerError::kNone},
      {"header only", good.substr(0, 16) + std::string(16, '\0'), Coding::kDes, true, ContainerError::kDigestMismatch},
  };
  for (const Case& c : cases) {
    // OpenContainer changes the string it is given, so it gets a copy of the const case.
    std::string image = c.image;
    EXPECT_EQ(OpenContainer(&image, c.coding, c.checkMagic, kKey), c.expected) << c.name;
  }
  // A header with the digest of an empty body is a valid, empty file.
  std::string empty = SealContainer(kHeader, "", Coding::kDes, kKey);
  EXPECT_EQ(OpenContainer(&empty, Coding::kDes, true, kKey), ContainerError::kNone);
}

TEST(Container, InvertingComplementsWholeBlocksOnly) {
  std::string bytes = std::string("\x00\xFF\x0F\xF0\x12\x34\x56\x78", 8) + "ab";
  // The first eight bytes form a whole block and are complemented, 0x12 becoming 0xED; "ab" is a
  // partial block and stays.
  DecodeInverted(&bytes[0], bytes.size());
  EXPECT_EQ(bytes, std::string("\xFF\x00\xF0\x0F\xED\xCB\xA9\x87", 8) + "ab");
}

TEST(Container, LibraryKeyIsTheBuildSetting) {
  uint8_t expected[8];
  ASSERT_TRUE(ParseDesKeyHex(TALVOR_TEST_DES_KEY_HEX, expected));
  EXPECT_EQ(0, std::memcmp(LibraryDesKey(), expected, 8));
}

}  // namespace
}  // namespace talvor
