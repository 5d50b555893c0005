#include "library/lib_file.h"

#include "platform/platform.h"

namespace talvor {

bool CLibFile::Load(const std::string& windowsPath, Coding coding) {
  return Load(windowsPath, coding, LibraryDesKey());
}

bool CLibFile::Load(const std::string& windowsPath, Coding coding, const uint8_t key[8]) {
  // Library files are the engine's own, kept in its folder.
  platform::EngineFolderAccess engineFolder;
  auto& files = platform::Get().Files();
  platform::FileInfo info;
  const bool stampRead = files.GetInfo(windowsPath, &info) == platform::kErrorSuccess;
  const uint32_t stamp = static_cast<uint32_t>(info.lastWriteTime & 0xFFFFFFFFu);
  if (stampRead && m_haveStamp && stamp == m_stamp) return HasImage();

  // An unreadable stamp is forgotten too, so that the file is read again as
  // soon as it can be, whatever its stamp then is.
  m_haveStamp = stampRead;
  m_stamp = stampRead ? stamp : 0;
  m_image.clear();
  m_image.shrink_to_fit();

  std::string image;
  if (files.ReadFile(windowsPath, &image) != platform::kErrorSuccess) return false;
  if (OpenContainer(&image, coding, /*checkMagic=*/true, key) != ContainerError::kNone)
    return false;
  m_image = std::move(image);
  return true;
}

std::string CLibFile::PathInEngineFolder(const char* fileName) {
  return platform::Get().System().GetEngineFolder() + fileName;
}

std::vector<std::vector<std::string>> CLibFile::Records() const {
  if (!HasImage()) return {};
  return ParseTextRecords(Body(), BodySize());
}

void CLibFile::Reset() {
  m_stamp = 0;
  m_haveStamp = false;
  m_image.clear();
}

}  // namespace talvor
