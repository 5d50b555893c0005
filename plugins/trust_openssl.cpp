// The machine backend's signature check: the embedded Authenticode signature,
// verified with OpenSSL against the machine's own roots and the engine's
// root file, at the current time unless a time stamp gives the signing time;
// a file without one is looked up in the machine's system catalogs.
#include <ctime>
#include <map>

#include "plugins/root_store.h"
#include "plugins/trust_logic.h"

namespace talvor::plugins {
namespace {

constexpr char kCatalogFolder[] = "\\CatRoot\\{F750E6C3-38EE-11D1-85E5-00C04FC295EE}";

// The catalogs read so far, by path, kept while their size and write time
// stay: a scan asks for many files and the catalogs do not change meanwhile.
struct CachedCatalog {
  uint64_t size = 0;
  uint64_t writeTime = 0;
  std::string bytes;
};
std::map<std::string, CachedCatalog>& CatalogCache() {
  static std::map<std::string, CachedCatalog> cache;
  return cache;
}

// The verdict of the best catalog that lists the file; kUnsigned when none.
SignatureVerdict CatalogVerdict(IHelperFiles& files, const std::string& bytes, const TrustedRoots& roots,
                                int64_t now) {
  SignatureVerdict best;
  const std::string systemFolder = files.SystemFolder();
  if (systemFolder.empty()) return best;
  const std::string folder = systemFolder + kCatalogFolder;
  std::vector<IHelperFiles::FileEntry> catalogs;
  if (!files.ListFiles(folder + "\\*.cat", &catalogs) || catalogs.empty()) return best;
  const FileDigests digests = CatalogDigests(bytes);
  for (const IHelperFiles::FileEntry& entry : catalogs) {
    const std::string path = folder + "\\" + entry.name;
    CachedCatalog& cached = CatalogCache()[path];
    if (cached.bytes.empty() || cached.size != entry.size || cached.writeTime != entry.writeTime) {
      cached = CachedCatalog{entry.size, entry.writeTime, {}};
      if (!files.ReadFile(path, kTrustMaxFileBytes, &cached.bytes)) continue;
    }
    SignatureVerdict verdict = VerifyCatalogMember(cached.bytes, digests, roots, now);
    if (verdict.state == SignatureState::kValid) return verdict;
    if (verdict.state == SignatureState::kUntrustedRoot ||
        (verdict.state == SignatureState::kInvalid && best.state == SignatureState::kUnsigned))
      best = std::move(verdict);
  }
  return best;
}

}  // namespace

bool FileSignature(IHelperFiles& files, const std::string& path, SignatureVerdict* verdict) {
  std::string bytes;
  if (!files.ReadFile(path, kTrustMaxFileBytes, &bytes) || bytes.empty()) return false;
  const TrustedRoots roots = LoadTrustedRoots(files);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  *verdict = VerifyPeSignature(bytes, roots, now);
  if (verdict->state == SignatureState::kUnsigned) {
    SignatureVerdict byCatalog = CatalogVerdict(files, bytes, roots, now);
    if (byCatalog.state != SignatureState::kUnsigned) *verdict = std::move(byCatalog);
  }
  return true;
}

}  // namespace talvor::plugins
