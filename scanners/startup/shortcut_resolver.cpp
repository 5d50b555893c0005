#include "scanners/startup/shortcut_resolver.h"

#include "platform/platform.h"
#include "system/paths.h"

namespace talvor {
namespace {

// PathFindExtensionA: from the last '.' of the last path component.
std::string Extension(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t separator = path.find_last_of("\\/");
  if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return {};
  return path.substr(dot);
}

}  // namespace

bool ResolveShortcut(const std::string& path, std::string* target) {
  auto& platform = platform::Get();
  platform::FileInfo info;
  // PathFileExistsA: a folder named *.lnk exists too, but cannot be loaded.
  if (path.empty() || platform.Files().GetInfo(path, &info) != platform::kErrorSuccess) return false;
  if (!EqualsNoCase(Extension(path), ".lnk")) return false;
  platform::ShellLink link;
  if (!platform.ShellLinks().Load(path, &link)) return false;
  if (!platform.ShellLinks().Resolve(path, &link)) return false;
  std::string raw = link.targetPath;
  TruncateToBuffer(raw);
  std::string found;
  if (!raw.empty() && platform.Files().SearchPath(raw, ".exe", &found) && target) {
    TruncateToBuffer(found);
    *target = found;
  }
  return true;
}

}  // namespace talvor
