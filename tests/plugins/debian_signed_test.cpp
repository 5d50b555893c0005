// Real signed programs: Debian's boot loaders, signed by Microsoft (shim) and
// by Debian (grub), checked against what osslsigncode and sbverify say of
// them. The packages are fetched with apt-get download into the build tree,
// never installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "plugins/authenticode.h"
#include "tests/plugins/signed_files.h"

namespace talvor::plugins {
namespace {

using testing::CommandOutput;
using testing::ReadHostFile;

constexpr int64_t kJanuary2025 = 1735689600;
constexpr int64_t kApril2026 = 1776000000;

// The unpacked packages, or empty with the reason.
std::string DebianBootLoaders(std::string* why) {
  namespace fs = std::filesystem;
  const fs::path cache = fs::path(TALVOR_BINARY_DIR) / "test-cache" / "debian-signed";
  const fs::path shim = cache / "x/usr/lib/shim/shimx64.efi.signed";
  const fs::path grub = cache / "x/usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed";
  if (fs::exists(shim) && fs::exists(grub)) return cache.string();
  const fs::path building = cache.string() + "-" + std::to_string(getpid());
  fs::create_directories(building);
  const std::string output = CommandOutput("cd '" + building.string() +
                                           "' && apt-get download shim-signed grub-efi-amd64-signed 2>&1; "
                                           "echo rc=$?");
  if (output.find("rc=0") == std::string::npos) {
    *why = "apt-get download failed (no network?): " + output;
    fs::remove_all(building);
    return {};
  }
  CommandOutput("cd '" + building.string() + "' && for f in *.deb; do dpkg-deb -x \"$f\" x; done");
  // The cache appears whole by one rename and is never removed: the tests
  // run in parallel, and another one may be reading it. When another test
  // put it there first, the rename fails and this copy goes.
  std::error_code ignored;
  fs::rename(building, cache, ignored);
  fs::remove_all(building, ignored);
  return fs::exists(shim) ? cache.string() : std::string();
}

class DebianSigned : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    m_folder = DebianBootLoaders(&why);
    if (m_folder.empty() && why.find("apt-get download failed") == 0) GTEST_SKIP() << why;
    ASSERT_FALSE(m_folder.empty()) << "the packages did not unpack";
    m_shimPath = m_folder + "/x/usr/lib/shim/shimx64.efi.signed";
    m_grubPath = m_folder + "/x/usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed";
  }
  std::string m_folder, m_shimPath, m_grubPath;
};

// The subject common names that sbverify lists as signing certificates.
std::vector<std::string> SbverifySubjects(const std::string& path) {
  const std::string output = CommandOutput("sbverify --list '" + path + "' 2>&1");
  std::vector<std::string> names;
  const std::regex subject(R"(- subject: .*/CN=([^\n/]+))");
  for (std::sregex_iterator it(output.begin(), output.end(), subject), end; it != end; ++it)
    names.push_back((*it)[1]);
  return names;
}

TEST_F(DebianSigned, GrubSignerAndDigestAsOsslsigncodeSees) {
  const std::string bytes = ReadHostFile(m_grubPath);
  const SignatureVerdict verdict = VerifyPeSignature(bytes, TrustedRoots(), kJanuary2025);
  // Debian's CA is not among the roots: osslsigncode says "unable to get
  // local issuer certificate", here that is an untrusted root.
  const std::string output = CommandOutput("osslsigncode verify -in '" + m_grubPath + "' 2>&1");
  ASSERT_NE(output.find("unable to get local issuer certificate"), std::string::npos) << output;
  EXPECT_EQ(verdict.state, SignatureState::kUntrustedRoot) << verdict.reason;
  EXPECT_EQ(verdict.signer, "Debian Secure Boot Signer 2022 - grub2");
  EXPECT_NE(output.find("Subject: /CN=" + verdict.signer), std::string::npos);
  EXPECT_EQ(SbverifySubjects(m_grubPath), std::vector<std::string>{verdict.signer});

  PeSignatureLayout layout;
  ASSERT_EQ(LocatePeSignature(bytes, &layout, nullptr), SignatureState::kValid);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(output, match, std::regex("Calculated message digest : ([0-9A-F]+)")));
  std::string ours;
  for (unsigned char c : AuthenticodeDigest(bytes, layout, "sha256")) {
    static const char digits[] = "0123456789ABCDEF";
    ours += digits[c >> 4];
    ours += digits[c & 15];
  }
  EXPECT_EQ(ours, match[1].str());
}

TEST_F(DebianSigned, ShimCarriesTwoMicrosoftSignatures) {
  const std::string bytes = ReadHostFile(m_shimPath);
  PeSignatureLayout layout;
  ASSERT_EQ(LocatePeSignature(bytes, &layout, nullptr), SignatureState::kValid);
  const std::vector<std::string> subjects = SbverifySubjects(m_shimPath);
  // sbverify lists each signature's certificates; two signatures here.
  const std::string list = CommandOutput("sbverify --list '" + m_shimPath + "' 2>&1");
  EXPECT_NE(list.find("signature 2"), std::string::npos);
  EXPECT_EQ(layout.signatures.size(), 2u);

  // Without roots: untrusted; the signer is one sbverify names.
  SignatureVerdict verdict = VerifyPeSignature(bytes, TrustedRoots(), kJanuary2025);
  EXPECT_EQ(verdict.state, SignatureState::kUntrustedRoot) << verdict.reason;
  EXPECT_NE(std::find(subjects.begin(), subjects.end(), verdict.signer), subjects.end()) << verdict.signer;

  // With Microsoft's UEFI CA 2011 (carried in the first signature) as root,
  // the first signature holds while its certificate was valid (March to
  // June 2026) and not before.
  std::ofstream(m_folder + "/first.p7", std::ios::binary) << layout.signatures[0];
  const std::string certs = CommandOutput("openssl pkcs7 -inform DER -in '" + m_folder + "/first.p7' -print_certs");
  const size_t ca = certs.find("CN = Microsoft Corporation UEFI CA 2011\nissuer=");
  ASSERT_NE(ca, std::string::npos) << certs;
  TrustedRoots roots;
  ASSERT_EQ(roots.AddPem(certs.substr(ca)), 1u);
  EXPECT_NE(VerifyPeSignature(bytes, roots, kJanuary2025).state, SignatureState::kValid);
  verdict = VerifyPeSignature(bytes, roots, kApril2026);
  EXPECT_EQ(verdict.state, SignatureState::kValid) << verdict.reason;
  EXPECT_EQ(verdict.signer, "Microsoft Windows UEFI Driver Publisher");
  EXPECT_EQ(verdict.organisation, "Microsoft Corporation");
  EXPECT_EQ(subjects.front(), verdict.signer);
  // The same file one byte changed fails every signature.
  std::string altered = bytes;
  altered[0x400] ^= 0x20;
  EXPECT_EQ(VerifyPeSignature(altered, roots, kApril2026).state, SignatureState::kInvalid);
}

}  // namespace
}  // namespace talvor::plugins
