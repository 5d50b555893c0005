#include "engine/settings.h"

namespace talvor {

EngineSettings& Settings() {
  static EngineSettings settings;
  return settings;
}

}  // namespace talvor
