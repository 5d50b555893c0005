// Version resources of PE files (GetFileVersionInfoA / VerQueryValueA).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/files.h"

namespace talvor::platform {

struct VersionResource {
  bool hasFixedInfo = false;
  uint32_t fileVersionMS = 0;
  uint32_t fileVersionLS = 0;
  uint32_t productVersionMS = 0;
  uint32_t productVersionLS = 0;
  // \VarFileInfo\Translation entries: (language << 16) | code page.
  std::vector<uint32_t> translations;
  // String values by "\\StringFileInfo\\%04x%04x\\Name" (lower-case hex, as
  // VerQueryValueA is asked), values in ANSI.
  std::map<std::string, std::string> strings;
};

class IVersionInfo {
 public:
  virtual ~IVersionInfo() = default;
  // False when the file has no readable version resource.
  virtual bool Read(const std::string& path, VersionResource* out) = 0;
  // The same from the file at `path` that the caller has already opened, so
  // that all of a file's facts come from one open file. A backend that reads
  // version data only by path answers through Read.
  virtual bool ReadOpened(const std::string& path, IFileReader& file, VersionResource* out) {
    return Read(path, out);
  }
};

}  // namespace talvor::platform
