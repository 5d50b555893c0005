#include "plugins/authenticode.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>

namespace talvor::plugins {
namespace {

// Owning pointers for the OpenSSL objects used here.
struct Free {
  void operator()(BIO* p) const { BIO_free_all(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(PKCS7* p) const { PKCS7_free(p); }
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
  void operator()(TS_TST_INFO* p) const { TS_TST_INFO_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }
  void operator()(PKCS7_SIGNER_INFO* p) const { PKCS7_SIGNER_INFO_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

constexpr char kSpcIndirectData[] = "1.3.6.1.4.1.311.2.1.4";
constexpr char kRfc3161TimeStamp[] = "1.3.6.1.4.1.311.3.3.1";
constexpr char kCertificateTrustList[] = "1.3.6.1.4.1.311.10.1";
constexpr uint16_t kWinCertRevision2 = 0x0200;
constexpr uint16_t kWinCertTypePkcsSignedData = 0x0002;

uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(Le16(b, at)) | static_cast<uint32_t>(Le16(b, at + 2)) << 16;
}

// One DER element: the offset of its content and the content's length.
struct DerElement {
  uint8_t tag = 0;
  size_t content = 0;
  size_t length = 0;
  size_t end() const { return content + length; }
};

// Reads the element at `at` within [at, limit); definite lengths only.
bool ReadDer(const unsigned char* data, size_t at, size_t limit, DerElement* out) {
  if (at + 2 > limit) return false;
  out->tag = data[at];
  size_t pos = at + 1;
  size_t length = data[pos++];
  if (length & 0x80) {
    const size_t count = length & 0x7F;
    if (count == 0 || count > 4 || pos + count > limit) return false;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = length << 8 | data[pos++];
  }
  if (length > limit - pos) return false;
  out->content = pos;
  out->length = length;
  return true;
}

std::string Hex(const unsigned char* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

std::string NameEntry(X509_NAME* name, int nid) {
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return {};
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
  if (length < 0) return {};
  std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

const EVP_MD* DigestOf(const ASN1_OBJECT* algorithm) {
  switch (OBJ_obj2nid(algorithm)) {
    case NID_sha1: return EVP_sha1();
    case NID_sha256: return EVP_sha256();
    case NID_sha384: return EVP_sha384();
    case NID_sha512: return EVP_sha512();
    default: return nullptr;  // MD5 and the unknown are not accepted
  }
}

std::string Digest(const EVP_MD* md, const unsigned char* data, size_t size) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(data, size, out, &length, md, nullptr)) return {};
  return std::string(reinterpret_cast<char*>(out), length);
}

bool ObjectIs(const ASN1_OBJECT* object, const char* dotted) {
  char text[80];
  return object && OBJ_obj2txt(text, sizeof text, object, 1) > 0 && std::strcmp(text, dotted) == 0;
}

// The signing time of a valid RFC 3161 time stamp over the signer's signature
// value, or 0. The stamp's own signer must chain to a root and be allowed to
// stamp time; its chain is checked at the stamped time.
int64_t VerifiedTimeStamp(PKCS7_SIGNER_INFO* signer, X509_STORE* store) {
  STACK_OF(X509_ATTRIBUTE)* attributes = signer->unauth_attr;
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
    if (!ObjectIs(X509_ATTRIBUTE_get0_object(attribute), kRfc3161TimeStamp)) continue;
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
    if (!value || value->type != V_ASN1_SEQUENCE) return 0;
    const unsigned char* p = value->value.sequence->data;
    Owned<PKCS7> token(d2i_PKCS7(nullptr, &p, value->value.sequence->length));
    if (!token || !PKCS7_type_is_signed(token.get())) return 0;
    Owned<TS_TST_INFO> info(PKCS7_to_TS_TST_INFO(token.get()));
    if (!info) return 0;
    // The stamp must be over this signature value.
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
    const EVP_MD* md = DigestOf(TS_MSG_IMPRINT_get_algo(imprint)->algorithm);
    const ASN1_OCTET_STRING* stamped = TS_MSG_IMPRINT_get_msg(imprint);
    if (!md || !stamped) return 0;
    const std::string expected = Digest(md, signer->enc_digest->data, static_cast<size_t>(signer->enc_digest->length));
    if (expected.size() != static_cast<size_t>(stamped->length) ||
        std::memcmp(expected.data(), stamped->data, expected.size()) != 0)
      return 0;
    struct tm when = {};
    if (!ASN1_TIME_to_tm(TS_TST_INFO_get_time(info.get()), &when)) return 0;
    const int64_t time = static_cast<int64_t>(timegm(&when));
    // The stamp's signature, then its signer's chain at the stamped time.
    if (PKCS7_verify(token.get(), nullptr, store, nullptr, nullptr, PKCS7_NOVERIFY) != 1) return 0;
    Owned<STACK_OF(X509)> signers(PKCS7_get0_signers(token.get(), nullptr, 0));
    if (!signers || sk_X509_num(signers.get()) != 1) return 0;
    X509* tsa = sk_X509_value(signers.get(), 0);
    if (!(X509_get_extension_flags(tsa) & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(tsa) & XKU_TIMESTAMP))
      return 0;
    Owned<X509_STORE_CTX> context(X509_STORE_CTX_new());
    if (!context || !X509_STORE_CTX_init(context.get(), store, tsa, token->d.sign->cert)) return 0;
    X509_STORE_CTX_set_time(context.get(), 0, static_cast<time_t>(time));
    X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_PARTIAL_CHAIN);
    if (X509_verify_cert(context.get()) != 1) return 0;
    return time;
  }
  return 0;
}

// The legacy time stamp of older signed files: a PKCS#9 counter-signature
// (an unauthenticated attribute holding a second SignerInfo) over the
// signer's signature value, with the signing time among its authenticated
// attributes.
enum class CounterSignature { kNone, kValid, kBad };

// kValid, with `*time` the signing time, when the counter-signer's signature
// over the digest of the signer's signature value verifies, the signing time
// is given and the counter-signer may stamp time and chains to a root at
// that time; kBad when a counter-signature is present but does not hold.
CounterSignature LegacyCounterSignature(PKCS7* p7, PKCS7_SIGNER_INFO* signer, X509_STORE* store, int64_t* time) {
  ASN1_TYPE* value = PKCS7_get_attribute(signer, NID_pkcs9_countersignature);
  if (!value) return CounterSignature::kNone;
  if (value->type != V_ASN1_SEQUENCE || !signer->enc_digest) return CounterSignature::kBad;
  const unsigned char* p = value->value.sequence->data;
  Owned<PKCS7_SIGNER_INFO> counter(d2i_PKCS7_SIGNER_INFO(nullptr, &p, value->value.sequence->length));
  if (!counter || !counter->issuer_and_serial || !counter->digest_alg || !counter->enc_digest)
    return CounterSignature::kBad;
  X509* stamper = X509_find_by_issuer_and_serial(p7->d.sign->cert, counter->issuer_and_serial->issuer,
                                                 counter->issuer_and_serial->serial);
  const EVP_MD* md = DigestOf(counter->digest_alg->algorithm);
  if (!stamper || !md) return CounterSignature::kBad;
  // What was counter-signed must be this signature value.
  const ASN1_OCTET_STRING* digest = PKCS7_digest_from_attributes(counter->auth_attr);
  const std::string expected =
      Digest(md, signer->enc_digest->data, static_cast<size_t>(signer->enc_digest->length));
  if (!digest || expected.empty() || expected.size() != static_cast<size_t>(digest->length) ||
      std::memcmp(expected.data(), digest->data, expected.size()) != 0)
    return CounterSignature::kBad;
  const ASN1_TYPE* when = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime);
  struct tm signedAt = {};
  if (!when || (when->type != V_ASN1_UTCTIME && when->type != V_ASN1_GENERALIZEDTIME) ||
      !ASN1_TIME_to_tm(when->value.utctime, &signedAt))
    return CounterSignature::kBad;
  const int64_t signingTime = static_cast<int64_t>(timegm(&signedAt));
  // The counter-signer's signature over its authenticated attributes.
  Owned<BIO> digestBio(BIO_new(BIO_f_md()));
  BIO* valueBio = BIO_new_mem_buf(signer->enc_digest->data, signer->enc_digest->length);
  if (!digestBio || !valueBio || !BIO_set_md(digestBio.get(), md)) {
    BIO_free(valueBio);
    return CounterSignature::kBad;
  }
  BIO_push(digestBio.get(), valueBio);  // freed with digestBio
  char buffer[512];
  while (BIO_read(digestBio.get(), buffer, sizeof buffer) > 0) {
  }
  if (PKCS7_signatureVerify(digestBio.get(), p7, counter.get(), stamper) != 1) return CounterSignature::kBad;
  // The counter-signer's right to stamp time and its chain at the signing time.
  if (!(X509_get_extension_flags(stamper) & EXFLAG_XKUSAGE) ||
      !(X509_get_extended_key_usage(stamper) & XKU_TIMESTAMP))
    return CounterSignature::kBad;
  Owned<X509_STORE_CTX> context(X509_STORE_CTX_new());
  if (!context || !X509_STORE_CTX_init(context.get(), store, stamper, p7->d.sign->cert))
    return CounterSignature::kBad;
  X509_STORE_CTX_set_time(context.get(), 0, static_cast<time_t>(signingTime));
  X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_PARTIAL_CHAIN);
  if (X509_verify_cert(context.get()) != 1) return CounterSignature::kBad;
  *time = signingTime;
  return CounterSignature::kValid;
}

bool IsMissingRootError(int error) {
  return error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
         error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT || error == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
         error == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
}

// Every certificate of the chain that limits its usages must allow code
// signing (or any usage); the signer's own certificate must name it.
bool ChainAllowsCodeSigning(STACK_OF(X509) * chain) {
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    X509* certificate = sk_X509_value(chain, i);
    const bool limited = (X509_get_extension_flags(certificate) & EXFLAG_XKUSAGE) != 0;
    const uint32_t usages = X509_get_extended_key_usage(certificate);
    if (i == 0 && (!limited || !(usages & XKU_CODE_SIGN))) return false;
    if (limited && !(usages & (XKU_CODE_SIGN | XKU_ANYEKU))) return false;
  }
  return true;
}

SignatureVerdict Invalid(SignatureVerdict verdict, const char* reason) {
  verdict.state = SignatureState::kInvalid;
  verdict.reason = reason;
  return verdict;
}

}  // namespace

SignatureState LocatePeSignature(const std::string& file, PeSignatureLayout* layout, std::string* reason) {
  *layout = PeSignatureLayout();
  auto fail = [&](const char* why) {
    layout->signatures.clear();  // no half-read table
    if (reason) *reason = why;
    return SignatureState::kInvalid;
  };
  // A file that is no PE program (a script, a DOS program) carries no
  // embedded signature.
  auto notPe = [&]() {
    if (reason) *reason = "not a PE file";
    return SignatureState::kUnsigned;
  };
  if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z') return notPe();
  const size_t pe = Le32(file, 0x3C);
  if (pe > file.size() || file.size() - pe < 24 || file.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
    return notPe();
  const size_t optionalSize = Le16(file, pe + 20);
  const size_t optional = pe + 24;
  if (optionalSize > file.size() - optional || optionalSize < 2) return fail("damaged optional header");
  const uint16_t magic = Le16(file, optional);
  size_t countAt, directories;
  if (magic == 0x10b) {
    countAt = 92, directories = 96;
  } else if (magic == 0x20b) {
    countAt = 108, directories = 112;
  } else {
    return fail("unknown optional header");
  }
  layout->checksumOffset = optional + 64;
  if (optionalSize < countAt + 4) return fail("damaged optional header");
  const uint32_t count = Le32(file, optional + countAt);
  // The security directory is entry 4; without it the file is unsigned.
  if (count < 5 || optionalSize < directories + 5 * 8) return SignatureState::kUnsigned;
  layout->securityEntryOffset = optional + directories + 4 * 8;
  const size_t tableOffset = Le32(file, layout->securityEntryOffset);
  const size_t tableSize = Le32(file, layout->securityEntryOffset + 4);
  if (tableOffset == 0 && tableSize == 0) return SignatureState::kUnsigned;
  if (tableOffset < layout->securityEntryOffset + 8 || tableOffset > file.size() ||
      tableSize > file.size() - tableOffset)
    return fail("certificate table outside the file");
  if (tableSize < 8) return fail("certificate table truncated");
  // Entries: length, revision, type, then the SignedData, each padded to
  // eight bytes. Nothing else may sit in the table: bytes that no signature
  // covers could carry anything.
  const auto* data = reinterpret_cast<const unsigned char*>(file.data());
  const size_t tableEnd = tableOffset + tableSize;
  for (size_t at = tableOffset; at < tableEnd;) {
    if (tableEnd - at < 8) return fail("certificate entry truncated");
    const size_t entryLength = Le32(file, at);
    if (entryLength < 8 || entryLength > tableEnd - at) return fail("certificate entry truncated");
    if (Le16(file, at + 4) != kWinCertRevision2 || Le16(file, at + 6) != kWinCertTypePkcsSignedData)
      return fail("certificate entry is not PKCS#7 SignedData");
    DerElement outer;
    if (!ReadDer(data, at + 8, at + entryLength, &outer) || outer.tag != 0x30) return fail("damaged SignedData");
    const size_t padded = std::min(tableEnd - at, (entryLength + 7) & ~static_cast<size_t>(7));
    for (size_t i = outer.end(); i < at + padded; ++i)
      if (file[i] != 0) return fail("data after the SignedData");
    layout->signatures.push_back(file.substr(at + 8, outer.end() - (at + 8)));
    at += padded;
  }
  layout->tableOffset = tableOffset;
  layout->tableSize = tableSize;
  return SignatureState::kValid;
}

bool HeadShowsUnsigned(const std::string& head, uint64_t fileSize, std::string* reason) {
  // The checks of LocatePeSignature up to the security directory entry, each
  // answered only when the bytes it needs are in `head`.
  if (head.size() > fileSize) return false;
  if (fileSize >= 0x40 && head.size() < 0x40) return false;
  if (fileSize < 0x40 || head[0] != 'M' || head[1] != 'Z') {
    if (reason) *reason = "not a PE file";
    return true;
  }
  const uint64_t pe = Le32(head, 0x3C);
  if (pe > fileSize || fileSize - pe < 24) {
    if (reason) *reason = "not a PE file";
    return true;
  }
  if (pe + 24 > head.size()) return false;
  if (head.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
    if (reason) *reason = "not a PE file";
    return true;
  }
  const uint64_t optionalSize = Le16(head, pe + 20);
  const uint64_t optional = pe + 24;
  if (optionalSize > fileSize - optional || optionalSize < 2 || optional + 2 > head.size()) return false;
  const uint16_t magic = Le16(head, optional);
  uint64_t countAt, directories;
  if (magic == 0x10b) {
    countAt = 92, directories = 96;
  } else if (magic == 0x20b) {
    countAt = 108, directories = 112;
  } else {
    return false;  // damaged: the full check says so
  }
  if (optionalSize < countAt + 4 || optional + countAt + 4 > head.size()) return false;
  const uint32_t count = Le32(head, optional + countAt);
  if (count < 5 || optionalSize < directories + 5 * 8) return true;  // no security directory
  const uint64_t entry = optional + directories + 4 * 8;
  if (entry + 8 > head.size()) return false;
  return Le32(head, entry) == 0 && Le32(head, entry + 4) == 0;
}

std::string AuthenticodeDigest(const std::string& file, const PeSignatureLayout& layout, const std::string& algorithm) {
  const EVP_MD* md = algorithm == "sha1" ? EVP_sha1() : algorithm == "sha256" ? EVP_sha256() : nullptr;
  if (!md || layout.checksumOffset == 0) return {};
  Owned<EVP_MD_CTX> context(EVP_MD_CTX_new());
  if (!context || !EVP_DigestInit_ex(context.get(), md, nullptr)) return {};
  // The ranges between the excluded parts, in file order. A file without
  // certificate table (one a catalog lists) hashes up to its end; one
  // without security directory entry leaves out only the checksum.
  const char* base = file.data();
  std::vector<std::pair<size_t, size_t>> excluded = {{layout.checksumOffset, 4}};
  if (layout.securityEntryOffset) excluded.push_back({layout.securityEntryOffset, 8});
  if (layout.tableOffset) excluded.push_back({layout.tableOffset, layout.tableSize});
  size_t at = 0;
  bool ok = true;
  for (const auto& [start, length] : excluded) {
    if (start < at || start + length > file.size()) return {};
    ok = ok && EVP_DigestUpdate(context.get(), base + at, start - at);
    at = start + length;
  }
  ok = ok && EVP_DigestUpdate(context.get(), base + at, file.size() - at);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ok || !EVP_DigestFinal_ex(context.get(), out, &length)) return {};
  return std::string(reinterpret_cast<char*>(out), length);
}

size_t TrustedRoots::AddPem(const std::string& pem) {
  Owned<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  size_t added = 0;
  while (bio) {
    Owned<X509> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate) break;
    unsigned char* out = nullptr;
    const int length = i2d_X509(certificate.get(), &out);
    if (length <= 0) break;
    der.emplace_back(reinterpret_cast<char*>(out), static_cast<size_t>(length));
    OPENSSL_free(out);
    ++added;
  }
  ERR_clear_error();
  return added;
}

bool TrustedRoots::AddDer(const std::string& certificate) {
  const auto* p = reinterpret_cast<const unsigned char*>(certificate.data());
  Owned<X509> parsed(d2i_X509(nullptr, &p, static_cast<long>(certificate.size())));
  if (!parsed) return false;
  der.push_back(certificate);
  return true;
}

namespace {

// Checks the one signer's signature over `content`; fills the signer's names
// into `verdict` and answers the signing certificate, or null with `verdict`
// invalid.
X509* VerifySignature(PKCS7* p7, PKCS7_SIGNER_INFO* signerInfo, const unsigned char* content, size_t length,
                      SignatureVerdict* verdict) {
  Owned<BIO> contentBio(BIO_new_mem_buf(content, static_cast<int>(length)));
  Owned<BIO> chainBio(contentBio ? PKCS7_dataInit(p7, contentBio.get()) : nullptr);
  if (!chainBio) {
    *verdict = Invalid(*verdict, "damaged SignedData");
    return nullptr;
  }
  contentBio.release();  // now part of chainBio
  char buffer[4096];
  while (BIO_read(chainBio.get(), buffer, sizeof buffer) > 0) {
  }
  Owned<STACK_OF(X509)> signers(PKCS7_get0_signers(p7, nullptr, 0));
  if (!signers || sk_X509_num(signers.get()) != 1) {
    *verdict = Invalid(*verdict, "signing certificate missing");
    return nullptr;
  }
  X509* signer = sk_X509_value(signers.get(), 0);
  X509_NAME* subject = X509_get_subject_name(signer);
  verdict->signer = NameEntry(subject, NID_commonName);
  verdict->organisation = NameEntry(subject, NID_organizationName);
  unsigned char thumb[EVP_MAX_MD_SIZE];
  unsigned int thumbLength = 0;
  if (X509_digest(signer, EVP_sha1(), thumb, &thumbLength)) verdict->thumbprint = Hex(thumb, thumbLength);
  if (PKCS7_signatureVerify(chainBio.get(), p7, signerInfo, signer) != 1) {
    ERR_clear_error();
    *verdict = Invalid(*verdict, "signature does not verify");
    return nullptr;
  }
  return signer;  // owned by p7
}

// The signer's chain to a root, at the time stamp's time or `now`, and its
// right to sign code.
SignatureVerdict ChainVerdict(SignatureVerdict verdict, PKCS7* p7, PKCS7_SIGNER_INFO* signerInfo, X509* signer,
                              X509_STORE* store, int64_t now) {
  int64_t stamped = VerifiedTimeStamp(signerInfo, store);
  ERR_clear_error();
  if (!stamped) {
    int64_t legacyTime = 0;
    const CounterSignature legacy = LegacyCounterSignature(p7, signerInfo, store, &legacyTime);
    ERR_clear_error();
    // A counter-signature that does not hold makes the signature invalid:
    // its signing time cannot be trusted, nor can what carries it.
    if (legacy == CounterSignature::kBad) return Invalid(verdict, "counter-signature does not hold");
    if (legacy == CounterSignature::kValid) stamped = legacyTime;
  }
  verdict.timestamped = stamped != 0;
  verdict.signingTime = stamped;
  Owned<X509_STORE_CTX> context(X509_STORE_CTX_new());
  if (!context || !X509_STORE_CTX_init(context.get(), store, signer, p7->d.sign->cert))
    return Invalid(verdict, "out of memory");
  X509_STORE_CTX_set_time(context.get(), 0, static_cast<time_t>(stamped ? stamped : now));
  // A certificate in the trusted store is an anchor even when it is not
  // self-signed, as the machine's own store treats it.
  X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_PARTIAL_CHAIN);
  if (X509_verify_cert(context.get()) != 1) {
    const int error = X509_STORE_CTX_get_error(context.get());
    ERR_clear_error();
    if (IsMissingRootError(error)) {
      verdict.state = SignatureState::kUntrustedRoot;
      verdict.reason = "no trusted root";
      return verdict;
    }
    verdict = Invalid(verdict, "certificate chain does not hold");
    verdict.reason += std::string(": ") + X509_verify_cert_error_string(error);
    return verdict;
  }
  if (!ChainAllowsCodeSigning(X509_STORE_CTX_get0_chain(context.get())))
    return Invalid(verdict, "certificate not for code signing");
  verdict.state = SignatureState::kValid;
  verdict.reason.clear();
  return verdict;
}


SignatureVerdict VerifyEntry(const std::string& file, const PeSignatureLayout& layout, const std::string& entry,
                             X509_STORE* store, int64_t now) {
  SignatureVerdict verdict;
  const auto* p = reinterpret_cast<const unsigned char*>(entry.data());
  Owned<PKCS7> p7(d2i_PKCS7(nullptr, &p, static_cast<long>(entry.size())));
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign || !p7->d.sign->contents)
    return Invalid(verdict, "damaged SignedData");
  PKCS7* content = p7->d.sign->contents;
  if (!ObjectIs(content->type, kSpcIndirectData) || !content->d.other ||
      content->d.other->type != V_ASN1_SEQUENCE)
    return Invalid(verdict, "no indirect data");
  STACK_OF(PKCS7_SIGNER_INFO)* signerInfos = PKCS7_get_signer_info(p7.get());
  if (sk_PKCS7_SIGNER_INFO_num(signerInfos) != 1) return Invalid(verdict, "not one signer");
  PKCS7_SIGNER_INFO* signerInfo = sk_PKCS7_SIGNER_INFO_value(signerInfos, 0);

  // The indirect data: SEQUENCE { SEQUENCE { type, value }, DigestInfo }.
  const ASN1_STRING* indirect = content->d.other->value.sequence;
  const unsigned char* bytes = indirect->data;
  const size_t size = static_cast<size_t>(indirect->length);
  DerElement whole, data, digestInfo, algorithm, digest;
  if (!ReadDer(bytes, 0, size, &whole) || whole.tag != 0x30 ||
      !ReadDer(bytes, whole.content, whole.end(), &data) || data.tag != 0x30 ||
      !ReadDer(bytes, data.end(), whole.end(), &digestInfo) || digestInfo.tag != 0x30 ||
      !ReadDer(bytes, digestInfo.content, digestInfo.end(), &algorithm) || algorithm.tag != 0x30 ||
      !ReadDer(bytes, algorithm.end(), digestInfo.end(), &digest) || digest.tag != 0x04)
    return Invalid(verdict, "damaged indirect data");
  DerElement oid;
  if (!ReadDer(bytes, algorithm.content, algorithm.end(), &oid) || oid.tag != 0x06)
    return Invalid(verdict, "damaged indirect data");
  const unsigned char* oidStart = bytes + algorithm.content;
  ASN1_OBJECT* digestObject = d2i_ASN1_OBJECT(nullptr, &oidStart, static_cast<long>(oid.end() - algorithm.content));
  const int digestNid = digestObject ? OBJ_obj2nid(digestObject) : NID_undef;
  ASN1_OBJECT_free(digestObject);
  const std::string algorithmName = digestNid == NID_sha1 ? "sha1" : digestNid == NID_sha256 ? "sha256" : "";
  if (algorithmName.empty()) return Invalid(verdict, "unsupported digest algorithm");

  // The SignedData's signature over the indirect data: its content octets,
  // without the outer tag and length, are what the signer digested.
  X509* signer = VerifySignature(p7.get(), signerInfo, bytes + whole.content, whole.length, &verdict);
  if (!signer) return verdict;

  // The digest the signer vouched for must be the file's own.
  const std::string fileDigest = AuthenticodeDigest(file, layout, algorithmName);
  if (fileDigest.size() != digest.length || std::memcmp(fileDigest.data(), bytes + digest.content, digest.length) != 0)
    return Invalid(verdict, "file digest differs");

  return ChainVerdict(std::move(verdict), p7.get(), signerInfo, signer, store, now);
}

X509_STORE* NewStore(const TrustedRoots& roots) {
  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  for (const std::string& root : roots.der) {
    const auto* r = reinterpret_cast<const unsigned char*>(root.data());
    Owned<X509> certificate(d2i_X509(nullptr, &r, static_cast<long>(root.size())));
    if (certificate) X509_STORE_add_cert(store, certificate.get());
  }
  ERR_clear_error();
  return store;
}

// The store of `roots`, kept with them while no root is added.
X509_STORE* StoreOf(const TrustedRoots& roots) {
  if (!roots.store || roots.storeRoots != roots.der.size()) {
    X509_STORE* store = NewStore(roots);
    if (!store) return nullptr;
    roots.store = std::shared_ptr<void>(store, [](void* p) { X509_STORE_free(static_cast<X509_STORE*>(p)); });
    roots.storeRoots = roots.der.size();
  }
  return static_cast<X509_STORE*>(roots.store.get());
}

int Rank(SignatureState state) {
  switch (state) {
    case SignatureState::kValid: return 3;
    case SignatureState::kUntrustedRoot: return 2;
    case SignatureState::kInvalid: return 1;
    case SignatureState::kUnsigned: break;
  }
  return 0;
}

}  // namespace

SignatureVerdict VerifyPeSignature(const std::string& file, const TrustedRoots& roots, int64_t now) {
  SignatureVerdict best;
  PeSignatureLayout layout;
  const SignatureState located = LocatePeSignature(file, &layout, &best.reason);
  if (located != SignatureState::kValid) {
    best.state = located;
    return best;
  }
  X509_STORE* store = StoreOf(roots);
  if (!store) return Invalid(best, "out of memory");
  bool first = true;
  for (const std::string& entry : layout.signatures) {
    SignatureVerdict verdict = VerifyEntry(file, layout, entry, store, now);
    if (first || Rank(verdict.state) > Rank(best.state)) best = std::move(verdict);
    first = false;
    if (best.state == SignatureState::kValid) break;
  }
  ERR_clear_error();
  return best;
}


FileDigests CatalogDigests(const std::string& file) {
  FileDigests digests;
  PeSignatureLayout layout;
  if (LocatePeSignature(file, &layout, nullptr) != SignatureState::kInvalid && layout.checksumOffset) {
    digests.sha1 = AuthenticodeDigest(file, layout, "sha1");
    digests.sha256 = AuthenticodeDigest(file, layout, "sha256");
  } else {
    const auto* data = reinterpret_cast<const unsigned char*>(file.data());
    digests.sha1 = Digest(EVP_sha1(), data, file.size());
    digests.sha256 = Digest(EVP_sha256(), data, file.size());
  }
  return digests;
}

namespace {

// True when a catalog member's identifier names the digest: the digest
// itself, or its hex text in ASCII or UTF-16 (any case).
bool IdentifierNames(const unsigned char* id, size_t length, const std::string& digest) {
  if (digest.empty()) return false;
  if (length == digest.size() && std::memcmp(id, digest.data(), length) == 0) return true;
  const std::string hex = Hex(reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
  std::string text;
  if (length == hex.size() * 2 || length == hex.size() * 2 + 2) {
    for (size_t i = 0; i + 1 < length; i += 2) {
      if (id[i + 1] != 0) return false;
      if (id[i]) text += static_cast<char>(std::tolower(id[i]));
    }
  } else if (length == hex.size()) {
    for (size_t i = 0; i < length; ++i) text += static_cast<char>(std::tolower(id[i]));
  }
  return text == hex;
}

// True when a member's indirect-data attribute carries one of the digests.
bool AttributesName(const unsigned char* b, const DerElement& set, const FileDigests& digests) {
  for (size_t at = set.content; at < set.end();) {
    DerElement attribute, oid, values;
    if (!ReadDer(b, at, set.end(), &attribute) || attribute.tag != 0x30) return false;
    at = attribute.end();
    if (!ReadDer(b, attribute.content, attribute.end(), &oid) || oid.tag != 0x06 ||
        !ReadDer(b, oid.end(), attribute.end(), &values) || values.tag != 0x31)
      continue;
    const unsigned char* p = b + attribute.content;
    ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(oid.end() - attribute.content));
    const bool indirect = ObjectIs(object, kSpcIndirectData);
    ASN1_OBJECT_free(object);
    if (!indirect) continue;
    // SpcIndirectDataContent: SEQUENCE { data, DigestInfo { algorithm, digest } }.
    DerElement whole, data, info, algorithm, digest;
    if (!ReadDer(b, values.content, values.end(), &whole) || whole.tag != 0x30 ||
        !ReadDer(b, whole.content, whole.end(), &data) || !ReadDer(b, data.end(), whole.end(), &info) ||
        info.tag != 0x30 || !ReadDer(b, info.content, info.end(), &algorithm) ||
        !ReadDer(b, algorithm.end(), info.end(), &digest) || digest.tag != 0x04)
      continue;
    for (const std::string* d : {&digests.sha1, &digests.sha256})
      if (!d->empty() && d->size() == digest.length && std::memcmp(d->data(), b + digest.content, digest.length) == 0)
        return true;
  }
  return false;
}

// True when the certificate trust list (its DER) lists a file of `digests`.
bool TrustListNames(const unsigned char* b, size_t size, const FileDigests& digests) {
  DerElement list;
  if (!ReadDer(b, 0, size, &list) || list.tag != 0x30) return false;
  // Fields: subject usage, [identifier], [sequence number], this update,
  // [next update], subject algorithm, trusted subjects, [extensions]. Of the
  // SEQUENCEs the first is the usage, the second the algorithm, the third
  // the subjects.
  int sequences = 0;
  for (size_t at = list.content; at < list.end();) {
    DerElement field;
    if (!ReadDer(b, at, list.end(), &field)) return false;
    at = field.end();
    if (field.tag != 0x30 || ++sequences != 3) continue;
    for (size_t s = field.content; s < field.end();) {
      DerElement subject, id, attributes;
      if (!ReadDer(b, s, field.end(), &subject) || subject.tag != 0x30) return false;
      s = subject.end();
      if (!ReadDer(b, subject.content, subject.end(), &id) || id.tag != 0x04) continue;
      if (IdentifierNames(b + id.content, id.length, digests.sha1) ||
          IdentifierNames(b + id.content, id.length, digests.sha256))
        return true;
      if (ReadDer(b, id.end(), subject.end(), &attributes) && attributes.tag == 0x31 &&
          AttributesName(b, attributes, digests))
        return true;
    }
    return false;
  }
  return false;
}

}  // namespace

SignatureVerdict VerifyCatalogMember(const std::string& catalog, const FileDigests& digests,
                                     const TrustedRoots& roots, int64_t now) {
  SignatureVerdict verdict;
  const auto* p = reinterpret_cast<const unsigned char*>(catalog.data());
  Owned<PKCS7> p7(d2i_PKCS7(nullptr, &p, static_cast<long>(catalog.size())));
  ERR_clear_error();
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign || !p7->d.sign->contents) return verdict;
  PKCS7* content = p7->d.sign->contents;
  if (!ObjectIs(content->type, kCertificateTrustList) || !content->d.other) return verdict;
  // The list sits in the SignedData as its own SEQUENCE, whose content octets
  // were signed, or wrapped in an OCTET STRING, whose octets were.
  const ASN1_TYPE* value = content->d.other;
  const unsigned char* list = nullptr;
  size_t listSize = 0;
  const unsigned char* signedBytes = nullptr;
  size_t signedSize = 0;
  if (value->type == V_ASN1_SEQUENCE) {
    list = value->value.sequence->data;
    listSize = static_cast<size_t>(value->value.sequence->length);
    DerElement whole;
    if (!ReadDer(list, 0, listSize, &whole)) return verdict;
    signedBytes = list + whole.content;
    signedSize = whole.length;
  } else if (value->type == V_ASN1_OCTET_STRING) {
    list = signedBytes = value->value.octet_string->data;
    listSize = signedSize = static_cast<size_t>(value->value.octet_string->length);
  } else {
    return verdict;
  }
  if (!TrustListNames(list, listSize, digests)) return verdict;  // not a member: unsigned here

  STACK_OF(PKCS7_SIGNER_INFO)* signerInfos = PKCS7_get_signer_info(p7.get());
  if (sk_PKCS7_SIGNER_INFO_num(signerInfos) != 1) return Invalid(verdict, "catalog: not one signer");
  PKCS7_SIGNER_INFO* signerInfo = sk_PKCS7_SIGNER_INFO_value(signerInfos, 0);
  X509* signer = VerifySignature(p7.get(), signerInfo, signedBytes, signedSize, &verdict);
  if (!signer) return verdict;
  X509_STORE* store = StoreOf(roots);
  if (!store) return Invalid(verdict, "out of memory");
  verdict = ChainVerdict(std::move(verdict), p7.get(), signerInfo, signer, store, now);
  ERR_clear_error();
  return verdict;
}

}  // namespace talvor::plugins
