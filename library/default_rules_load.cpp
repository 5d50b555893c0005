// Loading LibDefa.dat through the platform, with the change-stamp cache.
#include "library/default_rules.h"
#include "library/lib_container.h"
#include "platform/platform.h"

namespace talvor {

bool CDefaultRules::Load(const std::string& path, const uint8_t key[8]) {
  // The rule library is one of the engine's own files.
  platform::EngineFolderAccess engineFolder;
  auto& files = platform::Get().Files();
  platform::FileInfo info;
  const bool stampRead = files.GetInfo(path, &info) == platform::kErrorSuccess;
  const uint32_t stamp = static_cast<uint32_t>(info.lastWriteTime & 0xFFFFFFFFu);
  if (stampRead && m_haveStamp && stamp == m_stamp) return m_loaded;
  m_haveStamp = stampRead;
  m_stamp = stampRead ? stamp : 0;
  DiscardRules();

  std::string image;
  if (files.ReadFile(path, &image) != platform::kErrorSuccess) return false;
  // The magic is not tested for the rule library.
  if (OpenContainer(&image, Coding::kDes, /*checkMagic=*/false, key) != ContainerError::kNone)
    return false;
  return LoadFromImage(std::move(image));
}

bool LoadDefaultRules(const uint8_t key[8]) {
  const std::string path = platform::Get().System().GetEngineFolder() + "LibDefa.dat";
  return DefaultRules().Load(path, key ? key : LibraryDesKey());
}

}  // namespace talvor
