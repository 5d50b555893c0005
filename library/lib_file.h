// CLibFile: what a module keeps of one text table (LibRun.dat, LibSrv.dat ...):
// the change stamp of its last load, and the file image that passed the checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "library/lib_container.h"
#include "library/text_records.h"

namespace talvor {

class CLibFile {
 public:
  // Loads the table at `windowsPath` unless its change stamp (the low 32 bits
  // of its last-write time) equals the one of the last load, in which case the
  // kept image stays. A changed or unreadable stamp frees the kept image first,
  // so a file that then fails its checks leaves no image until it changes.
  // True when an image that passed the checks is kept.
  bool Load(const std::string& windowsPath, Coding coding);
  bool Load(const std::string& windowsPath, Coding coding, const uint8_t key[8]);

  // The path of a library file in the engine's own folder.
  static std::string PathInEngineFolder(const char* fileName);

  uint32_t Stamp() const { return m_stamp; }
  bool HasImage() const { return !m_image.empty(); }
  // The whole file image, header included, with the body decoded.
  const char* Image() const { return m_image.data(); }
  size_t Length() const { return m_image.size(); }
  // The decoded body behind the 32-byte header.
  const char* Body() const { return m_image.data() + kLibHeaderSize; }
  size_t BodySize() const { return HasImage() ? m_image.size() - kLibHeaderSize : 0; }

  // The records of the kept image (none without an image).
  std::vector<std::vector<std::string>> Records() const;
  template <typename Visit>
  void ForEachRecord(Visit&& visit) const {
    if (HasImage()) ForEachTextRecord(Body(), BodySize(), visit);
  }

  // Forgets the image and the stamp: the next Load reads the file.
  void Reset();

 private:
  uint32_t m_stamp = 0;
  bool m_haveStamp = false;
  std::string m_image;  // empty, or a whole image that passed the checks
};

}  // namespace talvor
