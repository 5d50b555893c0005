// Facts of a file (size, version data, change stamp, MD5) and the OS version tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/processes.h"
#include "platform/version_info.h"

namespace talvor {

// Size limits of FileMd5Hex: a file is hashed only when 0 < size < limit.
constexpr uint32_t kMd5LimitDefault = 0x200000;   // 2 MiB: most items
constexpr uint32_t kMd5LimitStartup = 0x1400000;  // 20 MiB: startup and service files
constexpr uint32_t kMd5LimitReport = 0xA00000;    // 10 MiB: the report line

// Low 32 bits of the file size; 0 when the attributes cannot be read.
uint32_t FileSize(const std::string& path);
// "%d.%d.%d.%d" of the fixed version block, cut to `bufferSize` - 1 bytes.
// Clears `version` first; 1 on success, 0 when there is no version resource.
int FileVersion(const std::string& path, std::string* version, size_t bufferSize = 260);
// FileDescription and CompanyName of the first translation (0409/04E4 when the
// table is missing), each cut to its size - 1. Either output may be null.
// 1 when the version resource could be read.
int FileVersionStrings(const std::string& path, std::string* description, size_t descriptionSize,
                       std::string* company, size_t companySize);
// Low 32 bits of the last-write time; 1 when read.
int FileStamp(const std::string& path, uint32_t* stamp);
// MD5 of the file as 32 lower-case hex digits, cut to `bufferSize` - 1.
// Clears `hex` first; 1 when written (0 < size < sizeLimit and readable).
int FileMd5Hex(const std::string& path, std::string* hex, size_t bufferSize, uint32_t sizeLimit);
// "%02x" per byte, cut to `bufferSize` - 1.
std::string DigestToHex(const uint8_t digest[16], size_t bufferSize = 33);
// The path names an existing file, not a folder (empty path: false).
bool FileFound(const std::string& path);

// What reading a file's content gives: its version resource and the digests
// of all its bytes. One open and one pass give every fact asked for; during a
// scan they are all taken at once and kept until the next scan, so that each
// file of a scan is read once whatever its facts are asked for.
enum : unsigned { kFactVersion = 1, kFactDigests = 2 };
struct FileContentFacts {
  uint64_t size = 0;            // as GetInfo gave it before the read
  uint64_t lastWriteTime = 0;
  uint64_t creationTime = 0;
  uint64_t openedSize = 0;      // the size of the file as opened
  unsigned read = 0;            // the kFact* taken
  bool hasVersion = false;      // the file has a readable version resource
  platform::VersionResource version;
  bool digestsRead = false;     // the file was read to its end
  uint64_t hashedBytes = 0;
  uint8_t md5[16] = {};
  uint8_t sha256[32] = {};
};
// The facts `need` asks for (kFact* bits); false when the file is missing,
// a folder or cannot be opened.
bool ReadFileContentFacts(const std::string& path, unsigned need, FileContentFacts* facts);

// File-system redirection turned off for the calling thread while the object
// lives, where the system redirects (a 32-bit engine on 64-bit Windows reads
// the 32-bit system folder for the path of a 64-bit program). The facts a
// thread reads meanwhile are kept apart from those read for the same paths
// with redirection on: they may be another file's.
class ScopedFileRedirectionOff {
 public:
  ScopedFileRedirectionOff();
  ~ScopedFileRedirectionOff();
  ScopedFileRedirectionOff(const ScopedFileRedirectionOff&) = delete;
  ScopedFileRedirectionOff& operator=(const ScopedFileRedirectionOff&) = delete;

 private:
  platform::IProcesses& m_processes;  // the platform's, turned back on through the same
  uintptr_t m_previous = 0;           // before m_off: its initialiser fills it
  bool m_off = false;
};

// Operating-system tests (GetVersionEx of the machine).
uint32_t OsPlatformId();
bool OsIsNt();               // platform id 2
bool OsIs9x();               // platform id 1
bool OsIsWin2000();          // version 5.0
bool OsIsNt5OrLater();       // major version 5 or more
bool OsIsXpOr2003();         // version 5.x with minor 1 or more
bool OsIsMajor6();           // Vista / 7
bool OsIsWin7AfterRelease(); // 6.1 with a build other than 7600 and 7100

}  // namespace talvor
