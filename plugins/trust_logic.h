// The file-trust library Kovoverify.dll: it vouches for a file when the
// file's MD5 digest is in its trust catalogue, a data file in the engine's
// folder (format in plugins/README.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "plugins/helper_files.h"
#include "talvor/talvor.h"

namespace talvor::plugins {

inline constexpr char kTrustCatalogueName[] = "KovoTrust.txt";
// Larger files are not hashed and so never vouched for.
constexpr size_t kTrustMaxFileBytes = 64u * 1024 * 1024;

struct TrustCatalogue {
  std::set<std::string> trusted;  // digests vouched for
  std::set<std::string> maker;    // digests of files signed by the suite's maker
  size_t skippedLines = 0;        // lines that are not a valid entry

  static TrustCatalogue Parse(const std::string& bytes);
};

// 1 when the file's digest is vouched for (a maker-signed file is vouched for
// too); 0 when it is not, cannot be read or the catalogue is missing.
uint32_t CheckFileTrust(IHelperFiles& files, const std::string& path);
// 1 when the file's digest is one of the maker-signed ones.
uint32_t ValidateMakerSignature(IHelperFiles& files, const std::string& path);

// The entry points, C calling convention. A null or empty path answers 0.
uint32_t TALVOR_CDECL CheckFileTrustA(const char* path);
uint32_t TALVOR_CDECL CheckFileTrustW(const char16_t* path);
uint32_t TALVOR_CDECL ValidateKovoResourceSignA(const char* path);

// The entry point of that name, or null.
void* TrustHelperProc(const char* name);

}  // namespace talvor::plugins
