// Process-wide settings of the engine, written only by the exported setters.
#pragma once

#include <cstdint>
#include <string>

namespace talvor {

struct EngineSettings {
  uint32_t serviceQueryMode = 1;  // read by the service listing
  uint32_t scanQueryMode = 1;     // read by every scanning module's Load
  uint32_t netQueryMode = 1;      // read by the network-connection lister
  uint32_t listDisabled = 0;      // m_run also lists entries disabled earlier
  uint32_t extraBrowserScans = 0; // m_fix runs its additional scans
  uint32_t reportColor = 0;       // copy of m_colorMode for the service report lines
};

EngineSettings& Settings();

// A service address the build compiled in; on Linux the environment variable
// `name`, when set and not empty, overrides it (Windows keeps the built one).
std::string ServiceAddressSetting(const char* name, const char* compiledDefault);

// A query mode other than QUERY_CLOUD (2) loads the local library.
inline bool UsesLocalLibrary(uint32_t mode) { return mode != 2; }
// QUERY_CLOUD (2) and QUERY_BOTH (3) ask the cloud.
inline bool UsesCloud(uint32_t mode) { return mode == 2 || mode == 3; }

}  // namespace talvor
