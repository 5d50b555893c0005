#include "plugins/trust_logic.h"

#include <gtest/gtest.h>

#include "plugins/helper_text.h"
#include "tests/plugins/fake_helper_files.h"

namespace talvor::plugins {
namespace {

using testing::FakeHelperFiles;
using testing::ScopedHelperFiles;

TEST(HelperMd5, KnownDigests) {
  const struct {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // 55 and 56 bytes: the padding edge of one block.
      {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
      {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5Hex(c.input), c.hex) << c.input.size() << " bytes";
}

TEST(TrustCatalogue, ParsesKindsAndSkipsBadLines) {
  const std::string text =
      "\xEF\xBB\xBF# trust catalogue\r\n"
      "trusted 0123456789ABCDEF0123456789abcdef  the explorer\r\n"
      "MAKER   fedcba9876543210fedcba9876543210\r\n"
      "\r\n"
      "   # indented comment\n"
      "trusted 0123\n"                               // short digest
      "signed  fedcba9876543210fedcba9876543210\n"   // unknown kind
      "trusted zz23456789abcdef0123456789abcdef\n";  // not hex
  const TrustCatalogue catalogue = TrustCatalogue::Parse(text);
  EXPECT_EQ(catalogue.trusted, (std::set<std::string>{"0123456789abcdef0123456789abcdef"}));
  EXPECT_EQ(catalogue.maker, (std::set<std::string>{"fedcba9876543210fedcba9876543210"}));
  EXPECT_EQ(catalogue.skippedLines, 3u);
}

class TrustQuestions : public ::testing::Test {
 protected:
  void SetUp() override {
    m_files.files["C:\\a\\trusted.exe"].bytes = "trusted program";
    m_files.files["C:\\a\\maker.dll"].bytes = "maker library";
    m_files.files["C:\\a\\other.exe"].bytes = "something else";
    m_files.files["C:\\a\\locked.exe"] = {"trusted program", false, true, false};
    m_files.engine[kTrustCatalogueName] = "trusted " + Md5Hex("trusted program") + "\nmaker " +
                                          Md5Hex("maker library") + "\n";
  }
  FakeHelperFiles m_files;
};

TEST_F(TrustQuestions, AnswersFromTheCatalogue) {
  const struct {
    const char* path;
    uint32_t trusted;
    uint32_t maker;
  } cases[] = {
      {"C:\\a\\trusted.exe", 1, 0},
      {"C:\\a\\maker.dll", 1, 1},  // the maker's files are vouched for too
      {"C:\\a\\other.exe", 0, 0},
      {"C:\\a\\missing.exe", 0, 0},
      {"C:\\a\\locked.exe", 0, 0},  // unreadable
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckFileTrust(m_files, c.path), c.trusted) << c.path;
    EXPECT_EQ(ValidateMakerSignature(m_files, c.path), c.maker) << c.path;
  }
}

TEST_F(TrustQuestions, WithoutCatalogueNothingIsVouchedFor) {
  m_files.engine.clear();
  EXPECT_EQ(CheckFileTrust(m_files, "C:\\a\\trusted.exe"), 0u);
  EXPECT_EQ(ValidateMakerSignature(m_files, "C:\\a\\maker.dll"), 0u);
}

TEST_F(TrustQuestions, EntryPointsUseTheInstalledFileAccess) {
  using Proc = uint32_t (*)(const char*);
  auto checkA = reinterpret_cast<Proc>(TrustHelperProc("CheckFileTrustA"));
  auto validate = reinterpret_cast<Proc>(TrustHelperProc("ValidateKovoResourceSignA"));
  auto checkW = reinterpret_cast<uint32_t (*)(const char16_t*)>(TrustHelperProc("CheckFileTrustW"));
  ASSERT_TRUE(checkA && validate && checkW);
  EXPECT_EQ(TrustHelperProc("CheckFileTrust"), nullptr);
  EXPECT_EQ(TrustHelperProc(nullptr), nullptr);

  {
    ScopedHelperFiles scoped(nullptr);
    EXPECT_EQ(checkA("C:\\a\\trusted.exe"), 0u);  // no file access: no answer
  }
  ScopedHelperFiles scoped(&m_files);
  EXPECT_EQ(checkA("C:\\a\\trusted.exe"), 1u);
  EXPECT_EQ(checkA(nullptr), 0u);
  EXPECT_EQ(validate("C:\\a\\maker.dll"), 1u);
  EXPECT_EQ(validate("C:\\a\\trusted.exe"), 0u);
  EXPECT_EQ(checkW(u"C:\\a\\maker.dll"), 1u);
  EXPECT_EQ(checkW(nullptr), 0u);
}

}  // namespace
}  // namespace talvor::plugins
