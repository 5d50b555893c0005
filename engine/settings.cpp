/*
 * Holds the one settings object, built on first use and shared by all callers, and picks service
 * addresses at run time.
 */
#include "engine/settings.h"

#include <cstdlib>

namespace talvor {

EngineSettings& Settings() {
  static EngineSettings settings;
  return settings;
}

std::string ServiceAddressSetting(const char* name, const char* compiledDefault) {
#if !defined(_WIN32)
  if (const char* overridden = std::getenv(name); overridden && *overridden) return overridden;
#else
  (void)name;
#endif
  return compiledDefault;
}

}  // namespace talvor
