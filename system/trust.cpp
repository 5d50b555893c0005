#include "system/trust.h"

#include "platform/platform.h"
#include "system/paths.h"

namespace talvor {

// The path is taken at the first query, from the machine in use then.
CTrustQuery::CTrustQuery() = default;

CTrustQuery::CTrustQuery(std::string libraryPath) : m_libraryPath(std::move(libraryPath)) {}

CTrustQuery::~CTrustQuery() {
  if (m_library) platform::Get().Helpers().Free(m_library);
}

void CTrustQuery::LoadOnce() {
  if (m_library) return;
  auto& helpers = platform::Get().Helpers();
  const platform::LibraryHandle library =
      helpers.Load(m_libraryPath.empty() ? EngineFilePath("Kovoverify.dll") : m_libraryPath);
  if (!library) return;
  void* trustW = helpers.GetProc(library, "CheckFileTrustW");
  void* trustA = helpers.GetProc(library, "CheckFileTrustA");
  void* sign = helpers.GetProc(library, "ValidateKovoResourceSignA");
  // A library without all three entry points is not the suite's trust library.
  if (!trustW || !trustA || !sign) {
    helpers.Free(library);
    return;
  }
  m_library = library;
  m_checkTrustW = trustW;
  m_checkTrustA = reinterpret_cast<TrustProc>(trustA);
  m_validateSign = reinterpret_cast<TrustProc>(sign);
}

uint32_t CTrustQuery::CheckFileTrustA(const std::string& path) {
  LoadOnce();
  return m_checkTrustA ? m_checkTrustA(path.c_str()) : 0;
}

uint32_t CTrustQuery::ValidateKovoResourceSignA(const std::string& path) {
  LoadOnce();
  return m_validateSign ? m_validateSign(path.c_str()) : 0;
}

}  // namespace talvor
