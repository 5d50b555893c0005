// Linux-only exports of the offline installation: the user profiles of the
// chosen installation and the messages about hives that could not be read or
// written. Texts are GBK, like all engine text.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/codepage.h"
#include "platform/machine/offline/hive_recovery.h"
#include "platform/machine/offline/offline_machine.h"
#include "platform/platform.h"
#include "talvor/talvor.h"

namespace {

// Copies `text` with its NUL when it fits; returns the size it needs.
int PutText(const std::string& text, char* buffer, uint32_t size) {
  uint32_t needed = static_cast<uint32_t>(text.size() + 1);
  if (buffer && size >= needed) std::memcpy(buffer, text.c_str(), needed);
  return static_cast<int>(needed);
}

}  // namespace

extern "C" {

TALVOR_API int EngListProfiles(char* buffer, uint32_t size) {
  using namespace talvor;
  std::string dir = machine::LastOfflineDirectory();
  if (dir.empty()) {
    const char* env = std::getenv("TALVOR_MACHINE");
    if (env) dir = env;
  }
  if (dir.empty() || !machine::IsOfflineInstallation(dir)) return 0;
  std::string error;
  auto profiles = machine::ListOfflineProfiles(dir, &error);
  if (!error.empty()) return 0;
  std::string text;
  for (const auto& profile : profiles) text += profile.name + "\n";
  return PutText(text, buffer, size);
}

TALVOR_API int EngGetMachineWarnings(char* buffer, uint32_t size) {
  talvor::platform::Get();  // the default machine opens on first use
  std::string text;
  for (const std::string& warning : talvor::machine::OfflineWarnings())
    text += talvor::platform::Utf8ToGbk(warning) + "\n";
  return PutText(text, buffer, size);
}

TALVOR_API int EngRecoverHive(const char* hive, const char* out, char* report, uint32_t size) {
  std::string text;
  bool ok = false;
  if (!hive || !*hive) {
    text = "no hive file given";
  } else {
    std::string target = out && *out ? out : std::string(hive) + ".recovered";
    ok = talvor::machine::offline::WriteRecoveredHive(hive, target, &text);
  }
  if (report && size) {
    std::string gbk = talvor::platform::Utf8ToGbk(text);
    size_t length = std::min<size_t>(gbk.size(), size - 1);
    std::memcpy(report, gbk.data(), length);
    report[length] = '\0';
  }
  return ok ? 1 : 0;
}

}  // extern "C"
