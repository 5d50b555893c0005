// The machine backend's signature check as a module of its own: the code that
// needs OpenSSL (authenticode.cpp, root_store.cpp, trust_openssl.cpp) is built
// into talvor-signatures.so beside libtalvor.so, which loads it on the first
// file whose signature must be checked. A process that checks no signature
// never maps libcrypto. The static engine (tests, tools) links the same code
// directly.
#pragma once

#include <cstdint>
#include <string>

#include "plugins/authenticode.h"
#include "plugins/helper_files.h"

namespace talvor::plugins {

// What the check needs to know of a file before reading it: whether the
// files can tell its size and write time, and those.
struct FileStampOf {
  bool known = false;
  uint64_t size = 0;
  uint64_t writeTime = 0;
};

// The stamp of `path`; false when the files know stamps and this one has
// none (missing, unreadable, a folder): there is nothing to check then.
inline bool TakeFileStamp(IHelperFiles& files, const std::string& path, FileStampOf* stamp) {
  *stamp = FileStampOf();
  if (!files.KnowsStamps()) return true;
  stamp->known = files.FileStamp(path, &stamp->size, &stamp->writeTime);
  return stamp->known;
}

// The verdict on a file whose stamp TakeFileStamp took; false when the file
// cannot be read. FileSignature is TakeFileStamp and this.
bool CheckStampedFile(IHelperFiles& files, const std::string& path, const FileStampOf& stamp,
                      SignatureVerdict* verdict);

// The module's calls, as its entry point hands them out. `version` and the
// sizes tell a module of another build, which is refused.
inline constexpr uint32_t kSignatureModuleVersion = 1;
inline constexpr char kSignatureModuleEntry[] = "TalvorSignatureModule";

struct SignatureModule {
  uint32_t version;
  uint32_t verdictSize;    // sizeof(SignatureVerdict)
  uint32_t filesSize;      // sizeof(IHelperFiles)
  bool (*checkStampedFile)(IHelperFiles& files, const std::string& path, const FileStampOf& stamp,
                           SignatureVerdict* verdict);
  void (*forgetFileVerdicts)();
  void (*forgetTrustState)();
};

}  // namespace talvor::plugins

extern "C" {
// The module's one exported symbol.
using TalvorSignatureModuleProc = const talvor::plugins::SignatureModule* (*)();
}
