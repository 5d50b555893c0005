#include "system/file_facts.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "library/md5.h"
#include "platform/platform.h"
#include "system/paths.h"

namespace talvor {
namespace {

using namespace platform;

// Language US English, code page 1252: the table entry assumed when a version
// resource has no translation table.
constexpr uint32_t kDefaultTranslation = (0x0409u << 16) | 0x04E4u;

std::string StringKey(uint32_t translation, const char* name) {
  char key[96];
  std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\%s", translation >> 16,
                translation & 0xFFFF, name);
  return key;
}

void CopyString(const VersionResource& resource, uint32_t translation, const char* name,
                std::string* out, size_t size) {
  if (!out) return;
  const auto it = resource.strings.find(StringKey(translation, name));
  if (it == resource.strings.end()) return;
  std::string value = it->second;
  const size_t nul = value.find('\0');
  if (nul != std::string::npos) value.resize(nul);
  TruncateToBuffer(value, size);
  *out = value;
}

}  // namespace

uint32_t FileSize(const std::string& path) {
  FileInfo info;
  if (path.empty() || Get().Files().GetInfo(path, &info) != kErrorSuccess) return 0;
  return static_cast<uint32_t>(info.size);
}

int FileVersion(const std::string& path, std::string* version, size_t bufferSize) {
  if (version) version->clear();
  VersionResource resource;
  if (path.empty() || !Get().Versions().Read(path, &resource) || !resource.hasFixedInfo) return 0;
  char text[64];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(resource.fileVersionMS >> 16),
                static_cast<int>(resource.fileVersionMS & 0xFFFF),
                static_cast<int>(resource.fileVersionLS >> 16),
                static_cast<int>(resource.fileVersionLS & 0xFFFF));
  if (version) {
    *version = text;
    TruncateToBuffer(*version, bufferSize);
  }
  return 1;
}

int FileVersionStrings(const std::string& path, std::string* description, size_t descriptionSize,
                       std::string* company, size_t companySize) {
  if (description) description->clear();
  if (company) company->clear();
  VersionResource resource;
  if (path.empty() || !Get().Versions().Read(path, &resource)) return 0;
  const uint32_t translation =
      resource.translations.empty() ? kDefaultTranslation : resource.translations.front();
  CopyString(resource, translation, "FileDescription", description, descriptionSize);
  CopyString(resource, translation, "CompanyName", company, companySize);
  return 1;
}

int FileStamp(const std::string& path, uint32_t* stamp) {
  FileInfo info;
  if (path.empty() || Get().Files().GetInfo(path, &info) != kErrorSuccess ||
      (info.attributes & kFileAttributeDirectory))
    return 0;
  if (stamp) *stamp = static_cast<uint32_t>(info.lastWriteTime);
  return 1;
}

int FileMd5Hex(const std::string& path, std::string* hex, size_t bufferSize, uint32_t sizeLimit) {
  if (hex) hex->clear();
  if (path.empty()) return 0;
  auto& files = Get().Files();
  FileInfo info;
  if (files.GetInfo(path, &info) != kErrorSuccess || (info.attributes & kFileAttributeDirectory))
    return 0;
  // The whole 64-bit size is checked, so a file just above 4 GiB is not read.
  if (info.size == 0 || info.size >= sizeLimit) return 0;
  // Hashed in pieces from one open file (only a regular file opens), so the
  // memory used does not grow with the file.
  std::unique_ptr<IFileReader> file;
  if (files.OpenForReading(path, &file) != kErrorSuccess) return 0;
  const uint64_t size = file->Size();
  if (size == 0 || size >= sizeLimit) return 0;
  constexpr size_t kPiece = 64 * 1024;
  CMd5 md5;
  std::string piece;
  uint64_t done = 0;
  while (done < size) {
    const uint64_t left = size - done;
    if (file->ReadAt(done, left < kPiece ? static_cast<size_t>(left) : kPiece, &piece) != kErrorSuccess)
      return 0;
    if (piece.empty()) break;  // the file shrank since it was opened
    md5.Update(piece.data(), piece.size());
    done += piece.size();
  }
  if (done == 0) return 0;
  uint8_t digest[16];
  md5.Final(digest);
  if (hex) *hex = DigestToHex(digest, bufferSize);
  return 1;
}

std::string DigestToHex(const uint8_t digest[16], size_t bufferSize) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(32, '0');
  for (int i = 0; i < 16; ++i) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 0xF];
  }
  TruncateToBuffer(text, bufferSize);
  return text;
}

bool FileFound(const std::string& path) {
  if (path.empty()) return false;
  std::vector<FindEntry> entries;
  if (Get().Files().FindFiles(path, &entries) != kErrorSuccess || entries.empty()) return false;
  return (entries.front().attributes & kFileAttributeDirectory) == 0;
}

uint32_t OsPlatformId() { return Get().System().GetVersion().platformId; }
bool OsIsNt() { return OsPlatformId() == kPlatformNt; }
bool OsIs9x() { return OsPlatformId() == kPlatformWindows9x; }
bool OsIsWin2000() {
  const OsVersion v = Get().System().GetVersion();
  return v.major == 5 && v.minor == 0;
}
bool OsIsNt5OrLater() { return Get().System().GetVersion().major >= 5; }
bool OsIsXpOr2003() {
  const OsVersion v = Get().System().GetVersion();
  return v.major == 5 && v.minor >= 1;
}
bool OsIsMajor6() { return Get().System().GetVersion().major == 6; }
bool OsIsWin7AfterRelease() {
  const OsVersion v = Get().System().GetVersion();
  return v.major == 6 && v.minor == 1 && v.build != 7600 && v.build != 7100;
}

}  // namespace talvor
