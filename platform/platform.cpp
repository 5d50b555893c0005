#include "platform/platform.h"

namespace talvor::platform {
namespace {
std::unique_ptr<IPlatform>& Slot() {
  static std::unique_ptr<IPlatform> current;
  return current;
}
}  // namespace

IPlatform& Get() {
  auto& slot = Slot();
  if (!slot) slot = CreateDefaultPlatform();
  return *slot;
}

std::unique_ptr<IPlatform> Install(std::unique_ptr<IPlatform> platform) {
  auto old = std::move(Slot());
  Slot() = std::move(platform);
  return old;
}

bool IsInstalled() { return Slot() != nullptr; }

}  // namespace talvor::platform
