#include "plugins/trust_logic.h"

#include <gtest/gtest.h>

#include "plugins/helper_text.h"
#include "plugins/root_store.h"
#include "tests/plugins/fake_helper_files.h"
#include "tests/plugins/signed_files.h"

namespace talvor::plugins {
namespace {

using testing::FakeHelperFiles;
using testing::ReadHostFile;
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

TEST(TrustCatalogue, KeepsMakerThumbprintsAndSkipsTheRest) {
  const std::string text =
      "\xEF\xBB\xBF# trust catalogue\r\n"
      "maker 0123456789ABCDEF0123456789abcdef01234567  the suite's signing certificate\r\n"
      "\r\n"
      "   # indented comment\n"
      "maker   fedcba9876543210fedcba9876543210\n"           // a file digest, not a thumbprint
      "trusted 0123456789abcdef0123456789abcdef01234567\n"  // no longer a kind
      "maker   zz23456789abcdef0123456789abcdef01234567\n";  // not hex
  const TrustCatalogue catalogue = TrustCatalogue::Parse(text);
  EXPECT_EQ(catalogue.maker, (std::set<std::string>{"0123456789abcdef0123456789abcdef01234567"}));
  EXPECT_EQ(catalogue.skippedLines, 3u);
}

// A certificate as Windows stores it: a hash property first, then the
// certificate property.
std::string StoredBlob(const std::string& der) {
  auto property = [](uint32_t id, const std::string& data) {
    std::string out;
    for (uint32_t word : {id, 1u, static_cast<uint32_t>(data.size())})
      for (int i = 0; i < 4; ++i) out += static_cast<char>(word >> (8 * i) & 0xFF);
    return out + data;
  };
  return property(3, std::string(20, '\x11')) + property(32, der);
}

std::string PemToDer(const std::string& pemPath) {
  return testing::CommandOutput("openssl x509 -in '" + pemPath + "' -outform DER");
}

TEST(CertificateBlob, FindsTheCertificateProperty) {
  const std::string der = "\x30\x03\x02\x01\x05";
  EXPECT_EQ(CertificateFromBlob(StoredBlob(der)), der);
  const std::string blob = StoredBlob(der);
  EXPECT_EQ(CertificateFromBlob(blob.substr(0, blob.size() - 1)), "");  // cut inside the certificate
  EXPECT_EQ(CertificateFromBlob(blob.substr(0, 32 + 4)), "");          // only the hash property
  EXPECT_EQ(CertificateFromBlob(""), "");
}

class TrustQuestions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    s_folder = testing::SignedFilesFolder(&error);
    ASSERT_FALSE(s_folder.empty()) << error;
  }
  void SetUp() override {
    ASSERT_FALSE(s_folder.empty());
    for (const char* name : {"valid.exe", "untrusted.exe", "tampered.exe", "unsigned.exe", "expired.exe"})
      m_files.files[std::string("C:\\a\\") + name].bytes = ReadHostFile(s_folder + "/" + name);
    m_files.files["C:\\a\\locked.exe"] = {ReadHostFile(s_folder + "/valid.exe"), false, true, false};
    m_files.engine[kTrustedRootsFileName] = ReadHostFile(s_folder + "/ca.pem");
  }
  static std::string s_folder;
  FakeHelperFiles m_files;
};
std::string TrustQuestions::s_folder;

TEST_F(TrustQuestions, AnswersFromTheSignature) {
  const struct {
    const char* path;
    uint32_t trusted;
    uint32_t signerCode;
    const char* signer;
  } cases[] = {
      {"C:\\a\\valid.exe", 1, kSignerValid, "Talvor Test Publisher"},
      {"C:\\a\\untrusted.exe", 0, kSignerUntrustedRoot, "Stranger Ltd"},
      {"C:\\a\\tampered.exe", 0, kSignerInvalid, "Talvor Test Publisher"},
      {"C:\\a\\expired.exe", 0, kSignerInvalid, "Talvor Test Publisher"},
      {"C:\\a\\unsigned.exe", 0, kSignerUnsigned, ""},
      {"C:\\a\\missing.exe", 0, kSignerNotChecked, ""},
      {"C:\\a\\locked.exe", 0, kSignerNotChecked, ""},  // unreadable
      {"", 0, kSignerNotChecked, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckFileTrust(m_files, c.path), c.trusted) << c.path;
    std::string signer = "left over";
    EXPECT_EQ(QueryFileSigner(m_files, c.path, &signer), c.signerCode) << c.path;
    EXPECT_EQ(signer, c.signer) << c.path;
  }
}

TEST_F(TrustQuestions, FileDigestAloneNoLongerVouches) {
  // The old catalogue kind: an MD5 digest listed as trusted. An unsigned file
  // must not pass on a digest.
  m_files.engine[kTrustCatalogueName] =
      "trusted " + Md5Hex(m_files.files["C:\\a\\unsigned.exe"].bytes) + "\n";
  EXPECT_EQ(CheckFileTrust(m_files, "C:\\a\\unsigned.exe"), 0u);
  EXPECT_EQ(ValidateMakerSignature(m_files, "C:\\a\\unsigned.exe"), 0u);
}

TEST_F(TrustQuestions, MakerSignatureNeedsTheListedCertificate) {
  SignatureVerdict verdict;
  ASSERT_TRUE(FileSignature(m_files, "C:\\a\\valid.exe", &verdict));
  EXPECT_EQ(ValidateMakerSignature(m_files, "C:\\a\\valid.exe"), 0u);  // no catalogue
  m_files.engine[kTrustCatalogueName] = "maker " + verdict.thumbprint + "\n";
  EXPECT_EQ(ValidateMakerSignature(m_files, "C:\\a\\valid.exe"), 1u);
  // The same certificate on an altered file is no proof.
  EXPECT_EQ(ValidateMakerSignature(m_files, "C:\\a\\tampered.exe"), 0u);
  EXPECT_EQ(ValidateMakerSignature(m_files, "C:\\a\\untrusted.exe"), 0u);
}

TEST_F(TrustQuestions, RootsFromTheMachineStores) {
  m_files.engine.clear();  // no root file: only the registry stores
  EXPECT_EQ(CheckFileTrust(m_files, "C:\\a\\valid.exe"), 0u);
  const std::string testRoot = PemToDer(s_folder + "/ca.pem");
  const std::string otherRoot = PemToDer(s_folder + "/other-ca.pem");
  ASSERT_FALSE(testRoot.empty());
  m_files.machineKeys[std::string(kRootStoreKey) + "\\AB12"]["Blob"] = StoredBlob(testRoot);
  m_files.machineKeys[std::string(kAuthRootStoreKey) + "\\CD34"]["Blob"] = StoredBlob(otherRoot);
  m_files.machineKeys[std::string(kRootStoreKey) + "\\EF56"]["Blob"] = "damaged";  // skipped
  EXPECT_EQ(CheckFileTrust(m_files, "C:\\a\\valid.exe"), 1u);
  EXPECT_EQ(CheckFileTrust(m_files, "C:\\a\\untrusted.exe"), 1u);
  EXPECT_EQ(LoadTrustedRoots(m_files).der.size(), 2u);
}

TEST_F(TrustQuestions, UnsignedProgramsListedInTheSystemCatalogsAreVouchedFor) {
  const std::string catalogs = "C:\\WINDOWS\\system32\\CatRoot\\{F750E6C3-38EE-11D1-85E5-00C04FC295EE}\\";
  m_files.files["C:\\a\\listed.exe"].bytes = ReadHostFile(s_folder + "/listed-by-id.exe");
  m_files.files["C:\\a\\other.exe"].bytes = ReadHostFile(s_folder + "/not-listed.exe");
  m_files.files[catalogs + "stranger.cat"].bytes = ReadHostFile(s_folder + "/stranger.cat");
  m_files.files[catalogs + "listed.cat"].bytes = ReadHostFile(s_folder + "/listed.cat");
  // Without a system folder the catalogs are not found.
  EXPECT_EQ(CheckFileTrust(m_files, "C:\\a\\listed.exe"), 0u);
  m_files.systemFolder = "C:\\WINDOWS\\system32";
  std::string signer;
  EXPECT_EQ(CheckFileTrust(m_files, "C:\\a\\listed.exe"), 1u);
  EXPECT_EQ(QueryFileSigner(m_files, "C:\\a\\listed.exe", &signer), kSignerValid);
  EXPECT_EQ(signer, "Talvor Test Publisher");
  EXPECT_EQ(QueryFileSigner(m_files, "C:\\a\\other.exe", &signer), kSignerUnsigned);
  // A file with a signature of its own is judged by it, not by a catalog.
  EXPECT_EQ(QueryFileSigner(m_files, "C:\\a\\tampered.exe", &signer), kSignerInvalid);
  // Only the untrusted catalog lists it: untrusted root.
  m_files.files.erase(catalogs + "listed.cat");
  EXPECT_EQ(QueryFileSigner(m_files, "C:\\a\\listed.exe", &signer), kSignerUntrustedRoot);
  EXPECT_EQ(signer, "Stranger Ltd");
}

TEST_F(TrustQuestions, EntryPointsUseTheInstalledFileAccess) {
  using Proc = uint32_t (*)(const char*);
  using SignerProc = uint32_t (*)(const char*, char*, uint32_t);
  auto checkA = reinterpret_cast<Proc>(TrustHelperProc("CheckFileTrustA"));
  auto validate = reinterpret_cast<Proc>(TrustHelperProc("ValidateKovoResourceSignA"));
  auto checkW = reinterpret_cast<uint32_t (*)(const char16_t*)>(TrustHelperProc("CheckFileTrustW"));
  auto signerA = reinterpret_cast<SignerProc>(TrustHelperProc("QueryFileSignerA"));
  ASSERT_TRUE(checkA && validate && checkW && signerA);
  EXPECT_EQ(TrustHelperProc("CheckFileTrust"), nullptr);
  EXPECT_EQ(TrustHelperProc(nullptr), nullptr);

  {
    ScopedHelperFiles scoped(nullptr);
    EXPECT_EQ(checkA("C:\\a\\valid.exe"), 0u);  // no file access: no answer
  }
  ScopedHelperFiles scoped(&m_files);
  EXPECT_EQ(checkA("C:\\a\\valid.exe"), 1u);
  EXPECT_EQ(checkA(nullptr), 0u);
  EXPECT_EQ(checkW(u"C:\\a\\valid.exe"), 1u);
  EXPECT_EQ(checkW(nullptr), 0u);
  EXPECT_EQ(validate("C:\\a\\valid.exe"), 0u);

  char name[8];
  EXPECT_EQ(signerA("C:\\a\\valid.exe", name, sizeof name), kSignerValid);
  EXPECT_STREQ(name, "Talvor ");  // cut to the buffer, terminated
  EXPECT_EQ(signerA("C:\\a\\valid.exe", nullptr, 0), kSignerValid);
  EXPECT_EQ(signerA(nullptr, name, sizeof name), kSignerNotChecked);
  EXPECT_STREQ(name, "");
}

}  // namespace
}  // namespace talvor::plugins
