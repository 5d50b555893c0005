/*
 * Answers questions about a file by forwarding its path to functions looked up in a helper
 * library, which is loaded at the first query. Each query runs LoadOnce first and falls back to 0
 * or false while the function pointer it needs is null. The members are stored together after the
 * three required lookups succeed, so a nonzero m_library implies a valid m_helpers for the
 * destructor.
 */
#include "system/trust.h"

#include "platform/platform.h"
#include "system/paths.h"

namespace talvor {

// The path is taken at the first query, from the machine in use then.
CTrustQuery::CTrustQuery() = default;

CTrustQuery::CTrustQuery(std::string libraryPath) : m_libraryPath(std::move(libraryPath)) {}

CTrustQuery::~CTrustQuery() {
  if (m_library) m_helpers->Free(m_library);
}

void CTrustQuery::LoadOnce() {
  if (m_library) return;
  auto& helpers = platform::Get().Helpers();
  const platform::LibraryHandle library =
      helpers.Load(m_libraryPath.empty() ? EngineFilePath("Kovoverify.dll") : m_libraryPath);
  // A failed load leaves m_library at 0, so the next query tries again.
  if (!library) return;
  void* trustW = helpers.GetProc(library, "CheckFileTrustW");
  void* trustA = helpers.GetProc(library, "CheckFileTrustA");
  void* sign = helpers.GetProc(library, "ValidateKovoResourceSignA");
  // A library without all three entry points is not the suite's trust library.
  if (!trustW || !trustA || !sign) {
    helpers.Free(library);
    return;
  }
  m_helpers = &helpers;
  m_library = library;
  m_checkTrustW = trustW;
  m_checkTrustA = reinterpret_cast<TrustProc>(trustA);
  m_validateSign = reinterpret_cast<TrustProc>(sign);
  m_querySigner = reinterpret_cast<SignerProc>(helpers.GetProc(library, "QueryFileSignerA"));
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

namespace talvor {

bool CTrustQuery::QueryFileSigner(const std::string& path, std::string* state, std::string* signer) {
  state->clear();
  signer->clear();
  LoadOnce();
  if (!m_querySigner) return false;
  char name[512] = {};
  // The library's answers: 1 unsigned, 2 invalid, 3 untrusted root, 4 valid.
  static const char* const kStates[] = {nullptr, "unsigned", "invalid", "untrusted root", "valid"};
  const uint32_t answer = m_querySigner(path.c_str(), name, sizeof name);
  // The table has five slots: answers 1 to 4 get a name, while 0 and 5 upwards return false with
  // both strings still empty.
  if (answer == 0 || answer >= sizeof kStates / sizeof kStates[0]) return false;
  *state = kStates[answer];
  // Ends the name even if the library filled all 512 bytes.
  name[sizeof name - 1] = '\0';
  *signer = name;
  return true;
}

}  // namespace talvor
