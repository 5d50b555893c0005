// The machine backend's signature check: the embedded Authenticode signature,
// verified with OpenSSL against the machine's own roots and the engine's
// root file, at the current time unless a time stamp gives the signing time;
// a file without one is looked up in the machine's system catalogs.
#include <ctime>
#include <map>

#include "plugins/root_store.h"
#include "plugins/signature_module.h"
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

// The catalogs of the machine as one listing: their paths, and a text that
// changes when any of them changes.
struct CatalogListing {
  std::string folder;
  std::vector<IHelperFiles::FileEntry> entries;
  std::string stamp;
};

CatalogListing ListCatalogs(IHelperFiles& files) {
  CatalogListing listing;
  const std::string systemFolder = files.SystemFolder();
  if (systemFolder.empty()) return listing;
  listing.folder = systemFolder + kCatalogFolder;
  if (!files.ListFiles(listing.folder + "\\*.cat", &listing.entries)) listing.entries.clear();
  for (const IHelperFiles::FileEntry& entry : listing.entries)
    listing.stamp += entry.name + ":" + std::to_string(entry.size) + ":" + std::to_string(entry.writeTime) + "|";
  return listing;
}

// The verdict of the best catalog that lists the file; kUnsigned when none.
SignatureVerdict CatalogVerdict(IHelperFiles& files, const CatalogListing& catalogs, const std::string& bytes,
                                const TrustedRoots& roots, int64_t now) {
  SignatureVerdict best;
  if (catalogs.entries.empty()) return best;
  const FileDigests digests = CatalogDigests(bytes);
  for (const IHelperFiles::FileEntry& entry : catalogs.entries) {
    const std::string path = catalogs.folder + "\\" + entry.name;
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

// The verdicts reached on files, each kept while the file's size and write
// time, the roots and the catalogs stay: the engine asks several questions
// about one file (its maker, its trust, its signer), and each is answered
// from one read and one check.
struct KeptVerdict {
  uint64_t size = 0;
  uint64_t writeTime = 0;
  uint64_t rootsGeneration = 0;
  std::string catalogs;
  SignatureVerdict verdict;
};
constexpr size_t kMaxKeptVerdicts = 1u << 16;
std::map<std::string, KeptVerdict>& KeptVerdicts() {
  static std::map<std::string, KeptVerdict> kept;
  return kept;
}

// Enough of a file to see whether it carries an embedded signature at all.
constexpr size_t kHeadBytes = 4096;

}  // namespace

void ForgetFileVerdicts() { KeptVerdicts().clear(); }

void ForgetTrustState() {
  ForgetFileVerdicts();
  CatalogCache().clear();
  ForgetTrustedRoots();
}

bool FileSignature(IHelperFiles& files, const std::string& path, SignatureVerdict* verdict) {
  FileStampOf stamp;
  if (!TakeFileStamp(files, path, &stamp)) return false;  // missing or unreadable
  return CheckStampedFile(files, path, stamp, verdict);
}

bool CheckStampedFile(IHelperFiles& files, const std::string& path, const FileStampOf& stamp,
                      SignatureVerdict* verdict) {
  const bool stamped = stamp.known;
  const uint64_t size = stamp.size, writeTime = stamp.writeTime;
  uint64_t rootsGeneration = 0;
  const TrustedRoots& roots = CachedTrustedRoots(files, &rootsGeneration);
  const CatalogListing catalogs = ListCatalogs(files);
  if (stamped) {
    auto found = KeptVerdicts().find(path);
    if (found != KeptVerdicts().end() && found->second.size == size && found->second.writeTime == writeTime &&
        found->second.rootsGeneration == rootsGeneration && found->second.catalogs == catalogs.stamp) {
      *verdict = found->second.verdict;
      return true;
    }
  }
  SignatureVerdict result;
  bool decided = false;
  // A program without embedded signature that no catalog can list is
  // unsigned from its headers alone: the rest of it is not read.
  std::string head;
  uint64_t fileSize = 0;
  if (stamped && catalogs.entries.empty() && files.ReadFileStart(path, kHeadBytes, &head, &fileSize)) {
    if (fileSize == 0 || fileSize > kTrustMaxFileBytes) return false;  // as for a whole read
    decided = HeadShowsUnsigned(head, fileSize, &result.reason);
  }
  if (!decided) {
    // A program that fits in what was read of it is not read again.
    std::string bytes;
    if (!head.empty() && head.size() == fileSize)
      bytes.swap(head);
    else if (!files.ReadFile(path, kTrustMaxFileBytes, &bytes))
      return false;
    if (bytes.empty()) return false;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    result = VerifyPeSignature(bytes, roots, now);
    if (result.state == SignatureState::kUnsigned) {
      SignatureVerdict byCatalog = CatalogVerdict(files, catalogs, bytes, roots, now);
      if (byCatalog.state != SignatureState::kUnsigned) result = std::move(byCatalog);
    }
  }
  if (stamped) {
    if (KeptVerdicts().size() >= kMaxKeptVerdicts) KeptVerdicts().clear();
    KeptVerdicts()[path] = KeptVerdict{size, writeTime, rootsGeneration, catalogs.stamp, result};
  }
  *verdict = std::move(result);
  return true;
}

}  // namespace talvor::plugins
