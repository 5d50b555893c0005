/*
 * Turns the verdict that FileSignature reaches on a file into the number codes callers get. The
 * entry points with C strings fetch the installed file access from HelperFiles(), answer 0 when
 * there is none or the path is null, and leave the rest to plain functions that take the file
 * access as an argument. The maker check adds a second condition to a valid signature: the
 * certificate's thumbprint must be in a list parsed from the engine's folder and kept between
 * calls.
 */
#include "plugins/trust_logic.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "plugins/helper_text.h"

namespace talvor::plugins {
namespace {

bool IsThumbprintHex(const std::string& text) {
  // Forty hex digits spell the 20 bytes of a SHA-1 hash.
  if (text.size() != 40) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The maker list of the engine's folder, parsed once and again only when
// the file's size or write time change (every time where they are unknown).
struct KeptCatalogue {
  bool valid = false;
  uint64_t size = 0;
  uint64_t writeTime = 0;
  bool present = false;
  TrustCatalogue catalogue;
};

// False when there is no catalogue to read.
bool MakerCatalogue(IHelperFiles& files, const TrustCatalogue** catalogue) {
  static KeptCatalogue kept;
  uint64_t size = 0, writeTime = 0;
  const bool stamped = files.KnowsStamps();
  const bool exists = stamped && files.EngineFileStamp(kTrustCatalogueName, &size, &writeTime);
  // Presence is compared too, so a list created or deleted later is noticed. Without stamps the
  // test always passes and the file is read on each call.
  if (!stamped || !kept.valid || kept.present != exists || kept.size != size || kept.writeTime != writeTime) {
    std::string bytes;
    kept.present = files.ReadEngineFile(kTrustCatalogueName, &bytes);
    kept.catalogue = kept.present ? TrustCatalogue::Parse(bytes) : TrustCatalogue();
    // If the stamp says the file exists but the read fails, the result is not marked valid, so the
    // next call reads again instead of keeping an empty list.
    kept.valid = stamped && kept.present == exists;
    kept.size = size;
    kept.writeTime = writeTime;
  }
  *catalogue = &kept.catalogue;
  return kept.present;
}

}  // namespace

TrustCatalogue TrustCatalogue::Parse(const std::string& bytes) {
  TrustCatalogue catalogue;
  for (const DataLine& line : DataLines(bytes)) {
    std::istringstream words(line.text);
    std::string kind, thumbprint;
    words >> kind >> thumbprint;
    // The kind is matched in any case and words after the thumbprint are ignored. A thumbprint of
    // 39 digits only adds to the skipped count; the other lines still load.
    if (ToLowerAscii(kind) != "maker" || !IsThumbprintHex(thumbprint)) {
      ++catalogue.skippedLines;
      continue;
    }
    catalogue.maker.insert(ToLowerAscii(thumbprint));
  }
  return catalogue;
}

uint32_t CheckFileTrust(IHelperFiles& files, const std::string& path) {
  SignatureVerdict verdict;
  if (path.empty() || !FileSignature(files, path, &verdict)) return 0;
  return verdict.state == SignatureState::kValid ? 1 : 0;
}

uint32_t ValidateMakerSignature(IHelperFiles& files, const std::string& path) {
  SignatureVerdict verdict;
  if (path.empty() || !FileSignature(files, path, &verdict)) return 0;
  if (verdict.state != SignatureState::kValid) return 0;
  const TrustCatalogue* catalogue = nullptr;
  if (!MakerCatalogue(files, &catalogue)) return 0;
  return catalogue->maker.count(ToLowerAscii(verdict.thumbprint)) ? 1 : 0;
}

uint32_t SignerAnswer(SignatureState state) {
  switch (state) {
    case SignatureState::kValid: return kSignerValid;
    case SignatureState::kInvalid: return kSignerInvalid;
    case SignatureState::kUntrustedRoot: return kSignerUntrustedRoot;
    case SignatureState::kUnsigned: break;
  }
  return kSignerUnsigned;
}

uint32_t QueryFileSigner(IHelperFiles& files, const std::string& path, std::string* signer) {
  signer->clear();
  SignatureVerdict verdict;
  if (path.empty() || !FileSignature(files, path, &verdict)) return kSignerNotChecked;
  // Invalid and untrusted signatures give a name too, so it proves nothing without the returned
  // state.
  if (verdict.state != SignatureState::kUnsigned) *signer = SignerDisplayName(verdict);
  return SignerAnswer(verdict.state);
}

uint32_t TALVOR_CDECL CheckFileTrustA(const char* path) {
  IHelperFiles* files = HelperFiles();
  if (!files || !path) return 0;
  return CheckFileTrust(*files, path);
}

uint32_t TALVOR_CDECL CheckFileTrustW(const char16_t* path) {
  IHelperFiles* files = HelperFiles();
  if (!files || !path) return 0;
  return CheckFileTrust(*files, files->WideToAnsi(FieldText(path, 32768)));
}

uint32_t TALVOR_CDECL ValidateKovoResourceSignA(const char* path) {
  IHelperFiles* files = HelperFiles();
  if (!files || !path) return 0;
  return ValidateMakerSignature(*files, path);
}

uint32_t TALVOR_CDECL QueryFileSignerA(const char* path, char* signer, uint32_t size) {
  if (signer && size) signer[0] = '\0';
  IHelperFiles* files = HelperFiles();
  if (!files || !path) return kSignerNotChecked;
  std::string name;
  const uint32_t answer = QueryFileSigner(*files, path, &name);
  if (signer && size) {
    const std::string ansi = files->WideToAnsi(Utf8ToUtf16(name));
    // One byte is kept for the terminator: with size 8 and a 12-byte name, 7 bytes are copied and
    // signer[7] ends them.
    const size_t length = std::min<size_t>(ansi.size(), size - 1);
    std::memcpy(signer, ansi.data(), length);
    signer[length] = '\0';
  }
  return answer;
}

// The match is exact, case included. The pointer loses its type here, so the caller must cast it
// back to that function's own signature.
void* TrustHelperProc(const char* name) {
  if (!name) return nullptr;
  if (std::strcmp(name, "CheckFileTrustW") == 0) return reinterpret_cast<void*>(&CheckFileTrustW);
  if (std::strcmp(name, "CheckFileTrustA") == 0) return reinterpret_cast<void*>(&CheckFileTrustA);
  if (std::strcmp(name, "ValidateKovoResourceSignA") == 0)
    return reinterpret_cast<void*>(&ValidateKovoResourceSignA);
  if (std::strcmp(name, "QueryFileSignerA") == 0) return reinterpret_cast<void*>(&QueryFileSignerA);
  return nullptr;
}

}  // namespace talvor::plugins
