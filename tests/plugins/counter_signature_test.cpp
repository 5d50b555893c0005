// Legacy time stamps of older signed programs: a PKCS#9 counter-signature,
// attached here with OpenSSL to programs the signing scripts made, the
// counter-signer being the test time-stamping authority.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "plugins/authenticode.h"
#include "tests/plugins/signed_files.h"

namespace talvor::plugins {
namespace {

using testing::ReadHostFile;

// The clock for every case, after the expired signer's certificate has run out: only a
// counter-signature's own time can make that signer acceptable.
constexpr int64_t kNow = 1766000000;         // December 2025
constexpr int64_t kSignedAt = 1300000000;    // March 2011, while "Expired Signer" was valid
constexpr int64_t kBeforeTheStamper = 1000000000;  // 2001, before the test TSA's certificate

// Each value but kNone spoils one step of CounterSigned and leaves the rest intact, so a case
// fails for a single reason.
enum class Fault { kNone, kAlteredSignature, kOtherDigest, kNoSigningTime };

// Owns both objects and frees them, so it is filled in place and passed by reference; a copy would
// free them twice. Freeing null is fine in OpenSSL, which covers a half-loaded one.
struct Stamper {
  X509* certificate = nullptr;
  EVP_PKEY* key = nullptr;
  ~Stamper() {
    X509_free(certificate);
    EVP_PKEY_free(key);
  }
};

bool LoadStamper(const std::string& folder, const std::string& name, Stamper* stamper) {
  const std::string pem = ReadHostFile(folder + "/" + name + ".pem");
  const std::string key = ReadHostFile(folder + "/" + name + ".key");
  // The BIO reads straight from the string's memory, so pem and key must outlive it.
  BIO* certificateBio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  BIO* keyBio = BIO_new_mem_buf(key.data(), static_cast<int>(key.size()));
  stamper->certificate = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
  stamper->key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
  BIO_free(certificateBio);
  BIO_free(keyBio);
  return stamper->certificate && stamper->key;
}

std::string Der(PKCS7* p7) {
  unsigned char* out = nullptr;
  // With a null pointer given, OpenSSL allocates the buffer, hence the free below. A failed
  // encoding returns a negative length, which becomes an empty string.
  const int length = i2d_PKCS7(p7, &out);
  std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(length > 0 ? length : 0));
  OPENSSL_free(out);
  return der;
}

// `program` with a counter-signature by `stamper` at `when` added to its one
// signature, and the certificate table rewritten around the new SignedData.
// Empty when the program's signature cannot be read.
std::string CounterSigned(const std::string& program, const Stamper& stamper, int64_t when, Fault fault) {
  PeSignatureLayout layout;
  if (LocatePeSignature(program, &layout, nullptr) != SignatureState::kValid || layout.signatures.size() != 1)
    return {};
  const auto* p = reinterpret_cast<const unsigned char*>(layout.signatures[0].data());
  std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(
      d2i_PKCS7(nullptr, &p, static_cast<long>(layout.signatures[0].size())), &PKCS7_free);
  if (!p7) return {};
  PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
  PKCS7_SIGNER_INFO* counter = PKCS7_SIGNER_INFO_new();
  PKCS7_SIGNER_INFO_set(counter, stamper.certificate, stamper.key, EVP_sha256());
  unsigned char digest[32];
  // A counter-signature covers the signer's signature value, not the file.
  std::string signedValue(reinterpret_cast<char*>(signer->enc_digest->data),
                          static_cast<size_t>(signer->enc_digest->length));
  // One bit differs, so the counter-signature is sound in itself but belongs to some other
  // signature.
  if (fault == Fault::kOtherDigest) signedValue[0] ^= 1;
  EVP_Digest(signedValue.data(), signedValue.size(), digest, nullptr, EVP_sha256(), nullptr);
  ASN1_OCTET_STRING* digestValue = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(digestValue, digest, sizeof digest);
  // The attribute takes over digestValue, as PKCS7_add_attribute below takes over sequence.
  PKCS7_add_signed_attribute(counter, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digestValue);
  if (fault != Fault::kNoSigningTime)
    PKCS7_add_signed_attribute(counter, NID_pkcs9_signingTime, V_ASN1_UTCTIME,
                               ASN1_UTCTIME_set(nullptr, static_cast<time_t>(when)));
  // Comes after the attributes, because the signature is computed over them.
  PKCS7_SIGNER_INFO_sign(counter);
  // Changed only after signing, so the attributes still match and the signature alone fails.
  if (fault == Fault::kAlteredSignature) counter->enc_digest->data[10] ^= 1;
  unsigned char* counterDer = nullptr;
  const int counterLength = i2d_PKCS7_SIGNER_INFO(counter, &counterDer);
  PKCS7_SIGNER_INFO_free(counter);
  ASN1_STRING* sequence = ASN1_STRING_new();
  ASN1_STRING_set(sequence, counterDer, counterLength);
  OPENSSL_free(counterDer);
  // An unsigned attribute, outside what the program's signer signed, so adding it leaves that
  // signature intact. It carries the raw DER as a ready-made SEQUENCE.
  PKCS7_add_attribute(signer, NID_pkcs9_countersignature, V_ASN1_SEQUENCE, sequence);
  PKCS7_add_certificate(p7.get(), stamper.certificate);
  // The entry: length, revision 2, type PKCS#7, the SignedData, zero padding.
  const std::string signedData = Der(p7.get());
  // Counts the 8 header bytes but not the padding. For 1501 bytes of SignedData the length is
  // 1509, while the entry grows to (1509 + 7) & ~7 = 1512, and that is the table size written
  // below.
  const uint32_t length = static_cast<uint32_t>(8 + signedData.size());
  std::string entry(8, '\0');
  for (int i = 0; i < 4; ++i) entry[i] = static_cast<char>(length >> (8 * i));
  entry[5] = 0x02;
  entry[6] = 0x02;
  entry += signedData;
  entry.resize((entry.size() + 7) & ~size_t{7}, '\0');
  // Drops the old table and whatever follows it. The new one starts at the same offset, so only
  // the size, 4 bytes into the directory entry, needs rewriting; the Authenticode digest leaves
  // out both that entry and the table.
  std::string out = program.substr(0, layout.tableOffset) + entry;
  const uint32_t tableSize = static_cast<uint32_t>(entry.size());
  for (int i = 0; i < 4; ++i) out[layout.securityEntryOffset + 4 + i] = static_cast<char>(tableSize >> (8 * i));
  return out;
}

class LegacyCounterSignatures : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    m_folder = testing::SignedFilesFolder(&error);
    ASSERT_FALSE(m_folder.empty()) << error;
    // Exactly one root may load, so each chain in the cases is judged against this CA alone.
    ASSERT_EQ(m_roots.AddPem(ReadHostFile(m_folder + "/ca.pem")), 1u);
    ASSERT_TRUE(LoadStamper(m_folder, "tsa", &m_tsa));
    ASSERT_TRUE(LoadStamper(m_folder, "stranger", &m_stranger));
  }
  std::string m_folder;
  TrustedRoots m_roots;
  Stamper m_tsa, m_stranger;
};

// A signer whose certificate has expired since is valid when a good
// counter-signature shows the file was signed while it was valid; a
// counter-signature that does not hold makes the signature invalid.
TEST_F(LegacyCounterSignatures, VerdictsOfCounterSignedPrograms) {
  // The cases hold references to these strings and to the fixture's stampers, so both must outlive
  // the array.
  const std::string expired = ReadHostFile(m_folder + "/expired.exe");
  const std::string valid = ReadHostFile(m_folder + "/valid.exe");
  const struct {
    const char* what;
    const std::string& program;
    const Stamper& stamper;
    int64_t when;
    Fault fault;
    SignatureState state;
    int64_t stampedAt;
  } cases[] = {
      {"good, expired signer", expired, m_tsa, kSignedAt, Fault::kNone, SignatureState::kValid, kSignedAt},
      {"good, signer still valid", valid, m_tsa, 1700000000, Fault::kNone, SignatureState::kValid, 1700000000},
      {"altered counter-signature", valid, m_tsa, 1700000000, Fault::kAlteredSignature, SignatureState::kInvalid, 0},
      {"over another signature value", valid, m_tsa, 1700000000, Fault::kOtherDigest, SignatureState::kInvalid, 0},
      {"without signing time", valid, m_tsa, 1700000000, Fault::kNoSigningTime, SignatureState::kInvalid, 0},
      // The counter-signer's chain: no time-stamping usage, no trusted root.
      {"counter-signer may not stamp time", valid, m_stranger, 1700000000, Fault::kNone, SignatureState::kInvalid, 0},
      {"counter-signed before the stamper's certificate", expired, m_tsa, kBeforeTheStamper, Fault::kNone,
       SignatureState::kInvalid, 0},
  };
  for (const auto& c : cases) {
    const std::string program = CounterSigned(c.program, c.stamper, c.when, c.fault);
    ASSERT_FALSE(program.empty()) << c.what;
    const SignatureVerdict verdict = VerifyPeSignature(program, m_roots, kNow);
    // Comparing names makes a failure print readable states.
    EXPECT_EQ(SignatureStateName(verdict.state), std::string(SignatureStateName(c.state)))
        << c.what << ": " << verdict.reason;
    EXPECT_EQ(verdict.signingTime, c.stampedAt) << c.what;
    // Demands the right cause: a file damaged by the rewriting could also be invalid, but for
    // another reason.
    if (c.state == SignatureState::kInvalid)
      EXPECT_NE(verdict.reason.find("counter-signature"), std::string::npos) << c.what << ": " << verdict.reason;
  }
}

}  // namespace
}  // namespace talvor::plugins
