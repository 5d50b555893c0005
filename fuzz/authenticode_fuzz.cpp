// Feeds arbitrary bytes to the code-signature reader as a PE file (the
// certificate table walk, the PKCS#7 and indirect-data parsing, the digest)
// and as a system catalog (its certificate trust list).
// Nothing may crash or read outside the bytes, and what is reported must hang
// together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plugins/authenticode.h"
#include "plugins/root_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvor::plugins;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  PeSignatureLayout layout;
  const SignatureState located = LocatePeSignature(bytes, &layout, nullptr);
  if (located == SignatureState::kValid) {
    if (layout.signatures.empty() || layout.tableOffset + layout.tableSize > bytes.size()) std::abort();
    if (AuthenticodeDigest(bytes, layout, "sha256").size() != 32) std::abort();
  } else if (!layout.signatures.empty()) {
    std::abort();  // a file without a usable table has no signatures
  }
  const SignatureVerdict verdict = VerifyPeSignature(bytes, TrustedRoots(), 1700000000);
  // Without any root nothing can be valid.
  if (verdict.state == SignatureState::kValid) std::abort();
  // The same bytes as a system catalog listing them.
  const SignatureVerdict member = VerifyCatalogMember(bytes, CatalogDigests(bytes), TrustedRoots(), 1700000000);
  if (member.state == SignatureState::kValid) std::abort();
  // The same bytes as a stored certificate blob.
  const std::string der = CertificateFromBlob(bytes);
  if (der.size() > bytes.size()) std::abort();
  return 0;
}
