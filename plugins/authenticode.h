// Code signatures of Windows programs (Authenticode): the certificate table
// of a PE file, the PKCS#7 SignedData in it, the file digest it vouches for,
// the signer's chain to a trusted root and the time-stamp counter-signature.
// The cryptography is OpenSSL's; this header keeps it out of its users.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace talvor::plugins {

enum class SignatureState {
  kUnsigned,       // no certificate table
  kInvalid,        // a signature that does not hold (damaged, altered, expired, wrong usage)
  kUntrustedRoot,  // holds, but its chain ends at no trusted root
  kValid,          // holds and chains to a trusted root
};

// "unsigned", "invalid", "untrusted root", "valid".
const char* SignatureStateName(SignatureState state);

// Where the signature sits in a PE file. The Authenticode digest covers the
// whole file except the checksum field, the security directory entry and the
// certificate table.
struct PeSignatureLayout {
  size_t checksumOffset = 0;
  size_t securityEntryOffset = 0;
  size_t tableOffset = 0;  // 0 when the file has no certificate table
  size_t tableSize = 0;
  // The DER of each PKCS#7 certificate entry, in table order (a file may be
  // signed more than once, each signature over the same digest).
  std::vector<std::string> signatures;
};

// kUnsigned for a file that is not PE or a PE file without certificate table
// (`layout` then still gives the excluded parts that exist), kInvalid for a PE
// file whose headers or table are damaged or truncated, holds an entry that is not
// PKCS#7 SignedData or bytes beyond an entry's SignedData other than the zero
// padding; kValid when `layout` was filled.
SignatureState LocatePeSignature(const std::string& file, PeSignatureLayout* layout, std::string* reason);

// From the first bytes of a file of `fileSize` bytes (`head`, at most the
// whole file): true when they show for certain that the file carries no
// embedded signature (no PE program, or a PE program whose security
// directory is empty), so that the rest need not be read; `reason` as
// LocatePeSignature gives it. False when the rest must decide.
bool HeadShowsUnsigned(const std::string& head, uint64_t fileSize, std::string* reason);

// The Authenticode digest of `file` under `layout` with "sha1" or "sha256";
// empty for another algorithm or a file that is not PE.
std::string AuthenticodeDigest(const std::string& file, const PeSignatureLayout& layout,
                               const std::string& algorithm);

// Root certificates (DER) that a chain may end at.
struct TrustedRoots {
  std::vector<std::string> der;
  // Adds every certificate of a PEM text; the number added.
  size_t AddPem(const std::string& pem);
  // Adds one DER certificate when it parses; true then.
  bool AddDer(const std::string& der);
  // The verifier's store of these roots, built at the first verification
  // and again when roots were added since (kept by the verifier).
  mutable std::shared_ptr<void> store;
  mutable size_t storeRoots = 0;
};

struct SignatureVerdict {
  SignatureState state = SignatureState::kUnsigned;
  std::string signer;        // subject common name of the signing certificate (UTF-8)
  std::string organisation;  // subject organisation (UTF-8)
  std::string thumbprint;    // SHA-1 of the signing certificate, 40 lower-case hex digits
  std::string reason;        // why the state is not kValid
  bool timestamped = false;  // a valid time-stamp counter-signature gave the signing time
  int64_t signingTime = 0;   // that time, seconds since 1970 (UTC)
};

// The verdict on the embedded signatures of a PE file, the best of its
// entries (valid before untrusted root before invalid). Each SignedData must
// verify, the digest it names must be the file's own, the signer must be
// allowed to sign code and chain to one of `roots`. The chain is checked at
// the time a valid time-stamp counter-signature gives, else at `now`.
SignatureVerdict VerifyPeSignature(const std::string& file, const TrustedRoots& roots, int64_t now);

// The digests a catalog may list a file by: for a PE file its Authenticode
// digests (SHA-1 and SHA-256, an embedded signature excluded), else the
// digests of all its bytes.
struct FileDigests {
  std::string sha1, sha256;
};
FileDigests CatalogDigests(const std::string& file);

// The verdict on a catalog file (PKCS#7 SignedData over a certificate trust
// list) for a file with `digests`: kUnsigned when the catalog does not list
// the file, else the verdict on the catalog's own signature (as for a PE
// signature: verified, signer allowed to sign code, chained to `roots` at the
// time stamp's time or `now`).
SignatureVerdict VerifyCatalogMember(const std::string& catalog, const FileDigests& digests,
                                     const TrustedRoots& roots, int64_t now);

// Display text of a verdict for the user: the organisation, else the common name.
std::string SignerDisplayName(const SignatureVerdict& verdict);

}  // namespace talvor::plugins
