// The machine backend's signature check: the embedded Authenticode signature,
// verified with OpenSSL against the machine's own roots and the engine's
// root file, at the current time unless a time stamp gives the signing time.
#include <ctime>

#include "plugins/root_store.h"
#include "plugins/trust_logic.h"

namespace talvor::plugins {

bool FileSignature(IHelperFiles& files, const std::string& path, SignatureVerdict* verdict) {
  std::string bytes;
  if (!files.ReadFile(path, kTrustMaxFileBytes, &bytes) || bytes.empty()) return false;
  *verdict = VerifyPeSignature(bytes, LoadTrustedRoots(files), static_cast<int64_t>(std::time(nullptr)));
  return true;
}

}  // namespace talvor::plugins
