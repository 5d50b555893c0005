// Questions to the suite's file-trust library Kovoverify.dll beside the engine.
#pragma once

#include <cstdint>
#include <string>

#include "platform/helper_library.h"

namespace talvor {

class CTrustQuery {
 public:
  // Uses the engine folder + "Kovoverify.dll" (taken at the first query).
  CTrustQuery();
  // Uses the given library path (tests, tools).
  explicit CTrustQuery(std::string libraryPath);
  ~CTrustQuery();
  CTrustQuery(const CTrustQuery&) = delete;
  CTrustQuery& operator=(const CTrustQuery&) = delete;

  // Nonzero when the library vouches for the file; 0 also without the library.
  uint32_t CheckFileTrustA(const std::string& path);
  // Nonzero when the file is one of the suite's own; 0 also without the library.
  uint32_t ValidateKovoResourceSignA(const std::string& path);
  // True when the file is one of the suite's own or the library vouches for
  // it: what raises a module's record to safe.
  bool OwnOrTrusted(const std::string& path) { return ValidateKovoResourceSignA(path) || CheckFileTrustA(path); }
  // The state of the file's code signature ("valid", "invalid", "unsigned",
  // "untrusted root") and the signer's name (empty when unsigned); false,
  // with both cleared, when no library answers it or the file cannot be read.
  bool QueryFileSigner(const std::string& path, std::string* state, std::string* signer);
  // True once the library is loaded with all three entry points.
  bool Loaded() const { return m_library != 0; }

 private:
  using TrustProc = uint32_t (*)(const char*);
  using SignerProc = uint32_t (*)(const char*, char*, uint32_t);
  void LoadOnce();

  std::string m_libraryPath;
  // The helpers the library was loaded with: it goes back to them, also
  // when another machine is in use by then.
  platform::IHelperLibraries* m_helpers = nullptr;
  platform::LibraryHandle m_library = 0;
  void* m_checkTrustW = nullptr;  // looked up, never called
  TrustProc m_checkTrustA = nullptr;
  TrustProc m_validateSign = nullptr;
  SignerProc m_querySigner = nullptr;  // optional: older libraries lack it
};

}  // namespace talvor
