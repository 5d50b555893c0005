// The file-trust library Kovoverify.dll: it vouches for a file when the file
// carries a valid code signature (Authenticode) that chains to a trusted
// root, and tells the suite's own files by their signer (format of its data
// file in plugins/README.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "plugins/authenticode.h"
#include "plugins/helper_files.h"
#include "talvor/talvor.h"

namespace talvor::plugins {

inline constexpr char kTrustCatalogueName[] = "KovoTrust.txt";
// Larger files are not read and so never vouched for.
constexpr size_t kTrustMaxFileBytes = 64u * 1024 * 1024;

struct TrustCatalogue {
  std::set<std::string> maker;  // SHA-1 thumbprints of the suite maker's signing certificates
  size_t skippedLines = 0;      // lines that are not a valid entry

  static TrustCatalogue Parse(const std::string& bytes);
};

// The signature of a file as this build judges it: OpenSSL over the
// machine's roots in the machine backend, WinVerifyTrust in the Windows DLL.
// False when the file cannot be read.
bool FileSignature(IHelperFiles& files, const std::string& path, SignatureVerdict* verdict);

// The machine backend's verifier keeps its verdicts on files while the
// files stay: ForgetFileVerdicts drops them (a new scan checks afresh),
// ForgetTrustState drops them and the roots and catalogs read (another
// machine).
void ForgetFileVerdicts();
void ForgetTrustState();

// 1 when the file's signature is valid and chains to a trusted root; 0 when
// it is not, or the file cannot be read.
uint32_t CheckFileTrust(IHelperFiles& files, const std::string& path);
// 1 when, moreover, the signing certificate is one of the suite maker's.
uint32_t ValidateMakerSignature(IHelperFiles& files, const std::string& path);

// Answers of QueryFileSignerA.
enum : uint32_t {
  kSignerNotChecked = 0,  // no path, unreadable file
  kSignerUnsigned = 1,
  kSignerInvalid = 2,
  kSignerUntrustedRoot = 3,
  kSignerValid = 4,
};
uint32_t SignerAnswer(SignatureState state);
// The state code and the signer's display name (UTF-8; empty when unsigned).
uint32_t QueryFileSigner(IHelperFiles& files, const std::string& path, std::string* signer);

// The entry points, C calling convention. A null or empty path answers 0.
uint32_t TALVOR_CDECL CheckFileTrustA(const char* path);
uint32_t TALVOR_CDECL CheckFileTrustW(const char16_t* path);
uint32_t TALVOR_CDECL ValidateKovoResourceSignA(const char* path);
// Writes the signer's name in the ANSI code page into `signer` (cut to
// `size` - 1 bytes and terminated; `signer` may be null when `size` is 0)
// and answers one of the codes above.
uint32_t TALVOR_CDECL QueryFileSignerA(const char* path, char* signer, uint32_t size);

// The entry point of that name, or null.
void* TrustHelperProc(const char* name);

}  // namespace talvor::plugins
