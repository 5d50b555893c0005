#include "plugins/trust_logic.h"

#include <cstring>
#include <sstream>

#include "plugins/helper_text.h"

namespace talvor::plugins {

TrustCatalogue TrustCatalogue::Parse(const std::string& bytes) {
  TrustCatalogue catalogue;
  for (const DataLine& line : DataLines(bytes)) {
    std::istringstream words(line.text);
    std::string kind, digest;
    words >> kind >> digest;
    kind = ToLowerAscii(kind);
    if (!IsMd5Hex(digest) || (kind != "trusted" && kind != "maker")) {
      ++catalogue.skippedLines;
      continue;
    }
    (kind == "maker" ? catalogue.maker : catalogue.trusted).insert(ToLowerAscii(digest));
  }
  return catalogue;
}

namespace {

enum class Question { kTrusted, kMakerSigned };

uint32_t Ask(IHelperFiles& files, const std::string& path, Question question) {
  if (path.empty()) return 0;
  std::string catalogueBytes;
  if (!files.ReadEngineFile(kTrustCatalogueName, &catalogueBytes)) return 0;
  std::string bytes;
  if (!files.ReadFile(path, kTrustMaxFileBytes, &bytes)) return 0;
  const TrustCatalogue catalogue = TrustCatalogue::Parse(catalogueBytes);
  const std::string digest = Md5Hex(bytes);
  const bool maker = catalogue.maker.count(digest) != 0;
  if (question == Question::kMakerSigned) return maker ? 1 : 0;
  return (maker || catalogue.trusted.count(digest) != 0) ? 1 : 0;
}

}  // namespace

uint32_t CheckFileTrust(IHelperFiles& files, const std::string& path) {
  return Ask(files, path, Question::kTrusted);
}

uint32_t ValidateMakerSignature(IHelperFiles& files, const std::string& path) {
  return Ask(files, path, Question::kMakerSigned);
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

void* TrustHelperProc(const char* name) {
  if (!name) return nullptr;
  if (std::strcmp(name, "CheckFileTrustW") == 0) return reinterpret_cast<void*>(&CheckFileTrustW);
  if (std::strcmp(name, "CheckFileTrustA") == 0) return reinterpret_cast<void*>(&CheckFileTrustA);
  if (std::strcmp(name, "ValidateKovoResourceSignA") == 0)
    return reinterpret_cast<void*>(&ValidateKovoResourceSignA);
  return nullptr;
}

}  // namespace talvor::plugins
