#include "system/file_facts.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "library/md5.h"
#include "library/sha256.h"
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

// How many scopes of this thread have file-system redirection off.
thread_local int t_redirectionOff = 0;

// What the scans keep of the files they read: from the start of one scan to
// the start of the next (so the results of a scan, and the facts a host asks
// about them, come from the read the scan made), and never across machines.
// An entry is used only while the file's size and times are those it was
// read with.
class CFactsMemo {
 public:
  static CFactsMemo& Instance() {
    static CFactsMemo memo;
    return memo;
  }
  bool Find(const std::string& path, const FileInfo& info, unsigned need, FileContentFacts* out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_active) return false;
    auto found = m_entries.find(KeyOf(path));
    if (found == m_entries.end() || !SameStamp(found->second, info) || (need & ~found->second.read)) return false;
    *out = found->second;
    return true;
  }
  void Keep(const std::string& path, const FileContentFacts& facts) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_active) return;
    if (m_entries.size() >= kMaxEntries) m_entries.clear();
    m_entries[KeyOf(path)] = facts;
  }
  bool Active() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_active;
  }

 private:
  static constexpr size_t kMaxEntries = 1u << 16;
  CFactsMemo() {
    platform::AddScanListener(&OnScan);
    platform::AddInstallListener(&OnInstall);
  }
  // A path read with redirection off names another file than the same path
  // read with it on; a NUL, which no path holds, keeps the two apart.
  static std::string KeyOf(const std::string& path) {
    return t_redirectionOff ? std::string(1, '\0') + path : path;
  }
  static bool SameStamp(const FileContentFacts& facts, const FileInfo& info) {
    return facts.size == info.size && facts.lastWriteTime == info.lastWriteTime &&
           facts.creationTime == info.creationTime;
  }
  static void OnScan(bool beginning) {
    if (!beginning) return;  // kept for the scan's results until the next scan
    CFactsMemo& memo = Instance();
    std::lock_guard<std::mutex> lock(memo.m_mutex);
    memo.m_entries.clear();
    memo.m_active = true;
  }
  static void OnInstall() {
    CFactsMemo& memo = Instance();
    std::lock_guard<std::mutex> lock(memo.m_mutex);
    memo.m_entries.clear();
    memo.m_active = false;
  }

  std::mutex m_mutex;
  bool m_active = false;
  std::unordered_map<std::string, FileContentFacts> m_entries;
};

// The scans start listening before the first scan begins.
const bool g_memoListening = (CFactsMemo::Instance(), true);

// Pieces of this size stream through one reused buffer.
constexpr size_t kReadPiece = 256 * 1024;

// Streams the whole opened file once into MD5 and SHA-256.
void HashOpened(IFileReader& file, FileContentFacts* facts) {
  static thread_local std::string piece;
  CMd5 md5;
  CSha256 sha256;
  const uint64_t size = file.Size();
  uint64_t done = 0;
  while (done < size) {
    const uint64_t left = size - done;
    if (file.ReadAt(done, left < kReadPiece ? static_cast<size_t>(left) : kReadPiece, &piece) != kErrorSuccess)
      return;  // no digest of a file that could not be read to its end
    if (piece.empty()) break;  // the file shrank since it was opened
    md5.Update(piece.data(), piece.size());
    sha256.Update(piece.data(), piece.size());
    done += piece.size();
  }
  md5.Final(facts->md5);
  sha256.Final(facts->sha256);
  facts->hashedBytes = done;
  facts->digestsRead = true;
}

}  // namespace

bool ReadFileContentFacts(const std::string& path, unsigned need, FileContentFacts* facts) {
  *facts = FileContentFacts();
  if (path.empty()) return false;
  auto& files = Get().Files();
  FileInfo info;
  if (files.GetInfo(path, &info) != kErrorSuccess || (info.attributes & kFileAttributeDirectory)) return false;
  CFactsMemo& memo = CFactsMemo::Instance();
  if (memo.Find(path, info, need, facts)) return true;
  std::unique_ptr<IFileReader> file;
  if (files.OpenForReading(path, &file) != kErrorSuccess) return false;
  facts->size = info.size;
  facts->lastWriteTime = info.lastWriteTime;
  facts->creationTime = info.creationTime;
  facts->openedSize = file->Size();
  // During a scan every fact a scanner may ask for comes from this one open:
  // the version resource, and the digests of any file small enough for a
  // scanner to hash.
  unsigned read = need;
  if (memo.Active()) {
    read |= kFactVersion;
    if (facts->openedSize < kMd5LimitStartup) read |= kFactDigests;
  }
  if (read & kFactVersion) facts->hasVersion = Get().Versions().ReadOpened(path, *file, &facts->version);
  if (read & kFactDigests) HashOpened(*file, facts);
  facts->read = read;
  memo.Keep(path, *facts);
  return true;
}

ScopedFileRedirectionOff::ScopedFileRedirectionOff()
    : m_processes(Get().Processes()), m_off(m_processes.DisableFileRedirection(&m_previous)) {
  if (m_off) ++t_redirectionOff;
}

ScopedFileRedirectionOff::~ScopedFileRedirectionOff() {
  if (!m_off) return;
  --t_redirectionOff;
  m_processes.RevertFileRedirection(m_previous);
}

uint32_t FileSize(const std::string& path) {
  FileInfo info;
  if (path.empty() || Get().Files().GetInfo(path, &info) != kErrorSuccess) return 0;
  return static_cast<uint32_t>(info.size);
}

int FileVersion(const std::string& path, std::string* version, size_t bufferSize) {
  if (version) version->clear();
  FileContentFacts facts;
  if (!ReadFileContentFacts(path, kFactVersion, &facts) || !facts.hasVersion || !facts.version.hasFixedInfo)
    return 0;
  const VersionResource& resource = facts.version;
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
  FileContentFacts facts;
  if (!ReadFileContentFacts(path, kFactVersion, &facts) || !facts.hasVersion) return 0;
  const VersionResource& resource = facts.version;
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
  FileInfo info;
  if (Get().Files().GetInfo(path, &info) != kErrorSuccess || (info.attributes & kFileAttributeDirectory))
    return 0;
  // The whole 64-bit size is checked, so a file just above 4 GiB is not read.
  if (info.size == 0 || info.size >= sizeLimit) return 0;
  FileContentFacts facts;
  if (!ReadFileContentFacts(path, kFactDigests, &facts) || !facts.digestsRead) return 0;
  // The size when the file was opened decides, as the bytes hashed are those.
  if (facts.openedSize == 0 || facts.openedSize >= sizeLimit || facts.hashedBytes == 0) return 0;
  if (hex) *hex = DigestToHex(facts.md5, bufferSize);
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
