#include "plugins/authenticode.h"

#include <gtest/gtest.h>

#include <cctype>
#include <regex>

#include "tests/plugins/signed_files.h"

namespace talvor::plugins {
namespace {

using testing::CommandOutput;
using testing::ReadHostFile;

constexpr int64_t kNow = 1766000000;  // December 2025

std::string HexUpper(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

class SignedPrograms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    s_folder = testing::SignedFilesFolder(&error);
    ASSERT_FALSE(s_folder.empty()) << error;
  }
  void SetUp() override {
    ASSERT_FALSE(s_folder.empty());
    ASSERT_EQ(m_roots.AddPem(ReadHostFile(s_folder + "/ca.pem")), 1u);
  }
  std::string File(const std::string& name) const { return ReadHostFile(s_folder + "/" + name); }

  static std::string s_folder;
  TrustedRoots m_roots;
};
std::string SignedPrograms::s_folder;

TEST_F(SignedPrograms, VerdictsOfTheSignedSet) {
  const struct {
    const char* file;
    SignatureState state;
    const char* signer;
    int64_t stampedAt;  // 0: no valid time stamp
  } cases[] = {
      {"valid.exe", SignatureState::kValid, "Talvor Test Signer", 0},
      {"valid-sha1.exe", SignatureState::kValid, "Talvor Test Signer", 0},
      {"stamped.exe", SignatureState::kValid, "Talvor Test Signer", 1700000000},
      // Expired now, but the time stamp shows it was signed while valid.
      {"expired-stamped.exe", SignatureState::kValid, "Expired Signer", 1300000000},
      {"expired.exe", SignatureState::kInvalid, "Expired Signer", 0},
      {"wrong-usage.exe", SignatureState::kInvalid, "Server Only", 0},
      {"untrusted.exe", SignatureState::kUntrustedRoot, "Stranger", 0},
      {"tampered.exe", SignatureState::kInvalid, "Talvor Test Signer", 0},
      // Two whole signatures in the table, each over the same digest.
      {"twice.exe", SignatureState::kValid, "Talvor Test Signer", 0},
      // Bytes hidden inside the certificate entry, after the SignedData.
      {"padded.exe", SignatureState::kInvalid, "", 0},
      {"truncated.exe", SignatureState::kInvalid, "", 0},
      {"unsigned.exe", SignatureState::kUnsigned, "", 0},
  };
  for (const auto& c : cases) {
    const std::string bytes = File(c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    const SignatureVerdict verdict = VerifyPeSignature(bytes, m_roots, kNow);
    EXPECT_EQ(SignatureStateName(verdict.state), std::string(SignatureStateName(c.state)))
        << c.file << ": " << verdict.reason;
    EXPECT_EQ(verdict.signer, c.signer) << c.file;
    EXPECT_EQ(verdict.timestamped, c.stampedAt != 0) << c.file;
    EXPECT_EQ(verdict.signingTime, c.stampedAt) << c.file;
  }
}

TEST_F(SignedPrograms, ReasonsNameTheFault) {
  EXPECT_EQ(VerifyPeSignature(File("tampered.exe"), m_roots, kNow).reason, "file digest differs");
  EXPECT_EQ(VerifyPeSignature(File("wrong-usage.exe"), m_roots, kNow).reason, "certificate not for code signing");
  EXPECT_NE(VerifyPeSignature(File("expired.exe"), m_roots, kNow).reason.find("expired"), std::string::npos);
  EXPECT_EQ(VerifyPeSignature(File("padded.exe"), m_roots, kNow).reason, "data after the SignedData");
}

TEST_F(SignedPrograms, OrganisationAndThumbprintOfTheSigner) {
  const SignatureVerdict verdict = VerifyPeSignature(File("valid.exe"), m_roots, kNow);
  EXPECT_EQ(verdict.organisation, "Talvor Test Publisher");
  EXPECT_EQ(SignerDisplayName(verdict), "Talvor Test Publisher");
  // The thumbprint is the SHA-1 of the signing certificate, as openssl gives it.
  std::string fingerprint =
      CommandOutput("openssl x509 -in '" + s_folder + "/signer.pem' -noout -fingerprint -sha1");
  fingerprint = fingerprint.substr(fingerprint.find('=') + 1);
  std::string expected;
  for (char c : fingerprint)
    if (std::isxdigit(static_cast<unsigned char>(c))) expected += static_cast<char>(std::tolower(c));
  EXPECT_EQ(verdict.thumbprint, expected);
}

TEST_F(SignedPrograms, DamagedSecondEntryLeavesNoSignatures) {
  std::string bytes = File("twice.exe");
  PeSignatureLayout layout;
  ASSERT_EQ(LocatePeSignature(bytes, &layout, nullptr), SignatureState::kValid);
  ASSERT_EQ(layout.signatures.size(), 2u);
  // The second entry's type is no longer PKCS#7 SignedData.
  const size_t second = layout.tableOffset + layout.tableSize / 2;
  bytes[second + 6] = 0x01;
  std::string reason;
  EXPECT_EQ(LocatePeSignature(bytes, &layout, &reason), SignatureState::kInvalid);
  EXPECT_EQ(reason, "certificate entry is not PKCS#7 SignedData");
  EXPECT_TRUE(layout.signatures.empty());
  EXPECT_EQ(VerifyPeSignature(bytes, m_roots, kNow).state, SignatureState::kInvalid);
}

TEST_F(SignedPrograms, WithoutTheRootEveryGoodSignatureIsUntrusted) {
  const TrustedRoots none;
  EXPECT_EQ(VerifyPeSignature(File("valid.exe"), none, kNow).state, SignatureState::kUntrustedRoot);
  // A damaged file stays invalid whatever the roots.
  EXPECT_EQ(VerifyPeSignature(File("tampered.exe"), none, kNow).state, SignatureState::kInvalid);
}

TEST_F(SignedPrograms, ChainIsCheckedAtTheGivenTimeWithoutTimeStamp) {
  // The signing certificate is valid from 2020 to 2045.
  EXPECT_EQ(VerifyPeSignature(File("valid.exe"), m_roots, 1500000000).state, SignatureState::kInvalid);
  EXPECT_EQ(VerifyPeSignature(File("valid.exe"), m_roots, 2400000000).state, SignatureState::kInvalid);
  // A valid time stamp fixes the time: the check no longer depends on now.
  EXPECT_EQ(VerifyPeSignature(File("stamped.exe"), m_roots, 2400000000).state, SignatureState::kValid);
}

TEST_F(SignedPrograms, DigestsAgreeWithOsslsigncode) {
  for (const char* name : {"valid.exe", "valid-sha1.exe"}) {
    const std::string bytes = File(name);
    PeSignatureLayout layout;
    ASSERT_EQ(LocatePeSignature(bytes, &layout, nullptr), SignatureState::kValid) << name;
    const std::string output = CommandOutput("osslsigncode verify -in '" + s_folder + "/" + name + "' 2>&1");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(output, match, std::regex("Message digest algorithm  : (SHA\\d+)"))) << output;
    const std::string algorithm = match[1] == "SHA1" ? "sha1" : "sha256";
    ASSERT_TRUE(std::regex_search(output, match, std::regex("Calculated message digest : ([0-9A-F]+)")));
    EXPECT_EQ(HexUpper(AuthenticodeDigest(bytes, layout, algorithm)), match[1].str()) << name;
  }
}

TEST_F(SignedPrograms, CatalogsVouchForTheFilesTheyList) {
  const FileDigests byId = CatalogDigests(File("listed-by-id.exe"));
  const FileDigests byDigest = CatalogDigests(File("listed-by-digest.exe"));
  const FileDigests notListed = CatalogDigests(File("not-listed.exe"));
  const struct {
    const char* catalog;
    const FileDigests* file;
    SignatureState state;
    const char* signer;
  } cases[] = {
      {"listed.cat", &byId, SignatureState::kValid, "Talvor Test Signer"},
      {"listed.cat", &byDigest, SignatureState::kValid, "Talvor Test Signer"},
      {"listed.cat", &notListed, SignatureState::kUnsigned, ""},
      {"stranger.cat", &byId, SignatureState::kUntrustedRoot, "Stranger"},
      {"altered.cat", &byId, SignatureState::kInvalid, "Talvor Test Signer"},
      {"valid.exe", &byId, SignatureState::kUnsigned, ""},  // not a catalog
  };
  for (const auto& c : cases) {
    const SignatureVerdict verdict = VerifyCatalogMember(File(c.catalog), *c.file, m_roots, kNow);
    EXPECT_EQ(SignatureStateName(verdict.state), std::string(SignatureStateName(c.state)))
        << c.catalog << ": " << verdict.reason;
    EXPECT_EQ(verdict.signer, c.signer) << c.catalog;
  }
}

TEST(PeSignatureLayout, FilesThatAreNoPeProgramAreUnsignedDamagedPeIsInvalid) {
  std::string reason;
  PeSignatureLayout layout;
  // A script, an empty file, a DOS program: no embedded signature at all.
  EXPECT_EQ(LocatePeSignature("", &layout, &reason), SignatureState::kUnsigned);
  EXPECT_EQ(LocatePeSignature("@echo off\r\nstart evil.exe\r\n", &layout, &reason), SignatureState::kUnsigned);
  std::string dos = "MZ" + std::string(0x3A, '\0') + std::string("\xF0\xFF\xFF\xFF", 4);  // e_lfanew far out
  EXPECT_EQ(LocatePeSignature(dos, &layout, &reason), SignatureState::kUnsigned);
  EXPECT_EQ(reason, "not a PE file");
  EXPECT_EQ(VerifyPeSignature("@echo off\r\n", TrustedRoots(), kNow).state, SignatureState::kUnsigned);
  // A PE header whose optional header runs past the file is damaged.
  std::string pe = "MZ" + std::string(0x3A, '\0') + std::string("\x40\0\0\0", 4) + "PE" + std::string(2, '\0');
  pe += std::string(16, '\0') + "\xE0" + std::string(3, '\0');  // 224-byte optional header, absent
  EXPECT_EQ(LocatePeSignature(pe, &layout, &reason), SignatureState::kInvalid);
  EXPECT_EQ(reason, "damaged optional header");
}

TEST(TrustedRootsText, PemWithSeveralCertificatesAndNoise) {
  TrustedRoots roots;
  EXPECT_EQ(roots.AddPem("not a certificate"), 0u);
  EXPECT_FALSE(roots.AddDer("\x30\x03\x02\x01\x01"));
  EXPECT_TRUE(roots.der.empty());
}

}  // namespace
}  // namespace talvor::plugins

namespace talvor::plugins {
namespace {

// The headers alone may call a program unsigned only where the whole file
// says so too; a signed or damaged one needs the rest.
TEST_F(SignedPrograms, HeadersShowUnsignedOnlyWhereTheWholeFileAgrees) {
  for (const char* name : {"valid.exe", "twice.exe", "padded.exe", "truncated.exe", "tampered.exe", "unsigned.exe",
                           "listed-by-id.exe", "ca.pem"}) {
    const std::string bytes = File(name);
    ASSERT_FALSE(bytes.empty()) << name;
    PeSignatureLayout layout;
    const bool unsignedWhole = LocatePeSignature(bytes, &layout, nullptr) == SignatureState::kUnsigned;
    for (size_t head : {size_t{0}, size_t{0x3F}, size_t{512}, size_t{4096}, bytes.size()}) {
      head = std::min(head, bytes.size());
      const bool unsignedHead = HeadShowsUnsigned(bytes.substr(0, head), bytes.size(), nullptr);
      if (unsignedHead) EXPECT_TRUE(unsignedWhole) << name << " head " << head;
      if (head == bytes.size()) EXPECT_EQ(unsignedHead, unsignedWhole) << name;
    }
  }
  // A program whose headers lie in the first page is decided by that page.
  EXPECT_TRUE(HeadShowsUnsigned(File("unsigned.exe").substr(0, 4096), File("unsigned.exe").size(), nullptr));
  EXPECT_FALSE(HeadShowsUnsigned(File("valid.exe").substr(0, 4096), File("valid.exe").size(), nullptr));
}

}  // namespace
}  // namespace talvor::plugins
