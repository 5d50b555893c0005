/*
 * Gathers trusted roots from two registry stores and a PEM file, and keeps the set in one static
 * object. CachedTrustedRoots compares a text stamp of the sources with the kept one and calls
 * LoadTrustedRoots when they differ. The reference it returns is to that static object, so a later
 * reload or ForgetTrustedRoots changes what it shows.
 */
#include "plugins/root_store.h"

#include <cstdint>
#include <vector>

namespace talvor::plugins {
namespace {

constexpr uint32_t kCertificatePropertyId = 32;

uint32_t Le32(const std::string& b, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(b[at + i]);
  return value;
}

void AddStore(IHelperFiles& files, const char* key, TrustedRoots* roots) {
  std::vector<std::string> thumbprints;
  if (!files.ListMachineSubkeys(key, &thumbprints)) return;
  for (const std::string& thumbprint : thumbprints) {
    std::string blob;
    // An unreadable or certificate-less entry is passed over, so it does not cost the store its
    // other roots.
    if (!files.ReadMachineValue(std::string(key) + "\\" + thumbprint, "Blob", &blob)) continue;
    const std::string der = CertificateFromBlob(blob);
    if (!der.empty()) roots->AddDer(der);
  }
}

}  // namespace

std::string CertificateFromBlob(const std::string& blob) {
  size_t at = 0;
  // The length check below keeps `at` within the blob, so this unsigned subtraction cannot wrap.
  // With a 20-byte property first, the second header starts at 32 and its data at 44.
  while (blob.size() - at >= 12) {
    const uint32_t id = Le32(blob, at);
    const uint32_t length = Le32(blob, at + 8);
    at += 12;
    if (length > blob.size() - at) return {};
    if (id == kCertificatePropertyId) return blob.substr(at, length);
    at += length;
  }
  return {};
}

TrustedRoots LoadTrustedRoots(IHelperFiles& files) {
  TrustedRoots roots;
  AddStore(files, kRootStoreKey, &roots);
  AddStore(files, kAuthRootStoreKey, &roots);
  std::string pem;
  if (files.ReadEngineFile(kTrustedRootsFileName, &pem)) roots.AddPem(pem);
  return roots;
}

namespace {

struct KeptRoots {
  bool valid = false;
  std::string stamp;
  TrustedRoots roots;
  uint64_t generation = 0;
};
KeptRoots& Kept() {
  static KeptRoots kept;
  return kept;
}

// What the roots depend on, without reading a certificate: the stores'
// lists (named by thumbprint) and the root file's stamp.
bool RootsStamp(IHelperFiles& files, std::string* stamp) {
  if (!files.KnowsStamps()) return false;
  for (const char* key : {kRootStoreKey, kAuthRootStoreKey}) {
    std::vector<std::string> thumbprints;
    // A store that cannot be listed adds just its key, the same as an empty one.
    files.ListMachineSubkeys(key, &thumbprints);
    *stamp += key;
    for (const std::string& thumbprint : thumbprints) *stamp += "|" + thumbprint;
    *stamp += '\n';
  }
  uint64_t size = 0, writeTime = 0;
  // Without a stamp for the root file this part stays empty, so the file's later appearance
  // changes the stamp.
  if (files.EngineFileStamp(kTrustedRootsFileName, &size, &writeTime))
    *stamp += std::to_string(size) + ":" + std::to_string(writeTime);
  return true;
}

}  // namespace

const TrustedRoots& CachedTrustedRoots(IHelperFiles& files, uint64_t* generation) {
  KeptRoots& kept = Kept();
  std::string stamp;
  // Taken before the roots are read, so a source that changes during the load differs from the
  // kept stamp at the next call.
  const bool stamped = RootsStamp(files, &stamp);
  if (!stamped || !kept.valid || stamp != kept.stamp) {
    kept.roots = LoadTrustedRoots(files);
    kept.stamp = stamp;
    kept.valid = stamped;
    ++kept.generation;
  }
  *generation = kept.generation;
  return kept.roots;
}

void ForgetTrustedRoots() {
  // The generation is left alone, so the next load gets a new number and results tied to the old
  // one do not match.
  Kept().valid = false;
  Kept().roots = TrustedRoots();
}

}  // namespace talvor::plugins
