#include "platform/platform.h"

#include <vector>

namespace talvor::platform {
namespace {
std::vector<void (*)()>& Listeners() {
  static std::vector<void (*)()> listeners;
  return listeners;
}

std::unique_ptr<IPlatform>& Slot() {
  static std::unique_ptr<IPlatform> current;
  return current;
}
}  // namespace

IPlatform& Get() {
  auto& slot = Slot();
  if (!slot) {
    // The default machine opens on first use, not when the engine loads: a
    // host that chooses its machine first never pays for opening another.
    // What the listeners prepare from a machine is prepared for this one.
    slot = CreateDefaultPlatform();
    for (auto listener : Listeners()) listener();
  }
  return *slot;
}

std::unique_ptr<IPlatform> Install(std::unique_ptr<IPlatform> platform) {
  auto old = std::move(Slot());
  Slot() = std::move(platform);
  for (auto listener : Listeners()) listener();
  return old;
}

void AddInstallListener(void (*listener)()) { Listeners().push_back(listener); }

bool IsInstalled() { return Slot() != nullptr; }

IUrlHistory& IPlatform::UrlHistory() {
  static NoUrlHistory none;
  return none;
}

namespace {
std::vector<void (*)(bool)>& ScanListeners() {
  static std::vector<void (*)(bool)> listeners;
  return listeners;
}
int g_scanDepth = 0;  // scan spans nest (a listing inside a report)
}  // namespace

void AddScanListener(void (*listener)(bool beginning)) { ScanListeners().push_back(listener); }

ScanSpan::ScanSpan() : m_platform(Get()) {
  if (g_scanDepth++ == 0)
    for (auto listener : ScanListeners()) listener(true);
  m_platform.SetScanning(true);
}
ScanSpan::~ScanSpan() {
  m_platform.SetScanning(false);
  if (--g_scanDepth == 0)
    for (auto listener : ScanListeners()) listener(false);
}

}  // namespace talvor::platform

namespace talvor::platform {
namespace {
thread_local int g_engineFolderScopes = 0;
}  // namespace

EngineFolderAccess::EngineFolderAccess() { ++g_engineFolderScopes; }
EngineFolderAccess::~EngineFolderAccess() { --g_engineFolderScopes; }
bool EngineFolderAccess::Active() { return g_engineFolderScopes > 0; }

}  // namespace talvor::platform
