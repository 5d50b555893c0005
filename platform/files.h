// Files and folders, Win32-shaped: Windows paths in 8-bit ANSI text, Win32 error codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32_types.h"

namespace talvor::platform {

struct FileInfo {
  uint32_t attributes = 0;
  uint64_t size = 0;
  uint64_t lastWriteTime = 0;  // FILETIME: 100 ns steps since 1601-01-01 UTC
  uint64_t creationTime = 0;   // FILETIME; 0 where the machine keeps no creation time
};

struct FindEntry {
  std::string name;  // the entry's own name (no folder)
  uint32_t attributes = 0;
  uint64_t size = 0;
  uint64_t lastWriteTime = 0;
};

// Write modes of WriteFile.
enum class WriteMode { kCreateAlways, kAppend };

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;

  // GetFileAttributesExA.
  virtual long GetInfo(const std::string& path, FileInfo* info) = 0;
  virtual long SetAttributes(const std::string& path, uint32_t attributes) = 0;
  // Reads the whole file (opened for reading with read sharing).
  virtual long ReadFile(const std::string& path, std::string* bytes) = 0;
  // Reads the file (opened like ReadFile) from start to end, handing each
  // piece read to `piece`, so that a large file is never held whole in
  // memory. The backends read in pieces; this default reads it whole.
  virtual long ReadFileInPieces(const std::string& path,
                                const std::function<void(const char* data, size_t size)>& piece) {
    std::string bytes;
    const long rc = ReadFile(path, &bytes);
    if (rc == kErrorSuccess && !bytes.empty()) piece(bytes.data(), bytes.size());
    return rc;
  }
  virtual long WriteFile(const std::string& path, const std::string& bytes, WriteMode mode) = 0;
  virtual long CopyFile(const std::string& from, const std::string& to, bool failIfExists) = 0;
  virtual long DeleteFile(const std::string& path) = 0;
  // MoveFileExA without delay (rename or move; replaceExisting as MOVEFILE_REPLACE_EXISTING).
  virtual long MoveFile(const std::string& from, const std::string& to, bool replaceExisting) = 0;
  // MoveFileExA with MOVEFILE_DELAY_UNTIL_REBOOT; an empty `to` deletes at the next boot.
  virtual long MoveFileAtBoot(const std::string& from, const std::string& to,
                              bool replaceExisting) = 0;
  virtual long CreateDirectory(const std::string& path) = 0;  // kErrorAlreadyExists when present
  virtual long RemoveDirectory(const std::string& path) = 0;  // only when empty
  // FindFirstFileA/FindNextFileA over a pattern such as "C:\\dir\\*.*": every
  // match in the order the folder lists them, with "." and ".." for a folder
  // that is not a drive root. kErrorFileNotFound when nothing matches.
  virtual long FindFiles(const std::string& pattern, std::vector<FindEntry>* entries) = 0;

  // SearchPathA with the default search path (folder of the host program,
  // current folder, system folder, Windows folder, PATH). `extension` (".exe"
  // or empty) is appended when the name has none. True when found.
  virtual bool SearchPath(const std::string& name, const std::string& extension,
                          std::string* found) = 0;
  virtual long GetShortPathName(const std::string& path, std::string* out) = 0;
  virtual long GetLongPathName(const std::string& path, std::string* out) = 0;
  // GetDriveTypeA of a root such as "C:\\".
  virtual uint32_t GetDriveType(const std::string& root) = 0;

  // Gives the current user full access to the file: removes explicit deny
  // entries and adds a grant. 1 on success.
  virtual int GrantAccess(const std::string& path) = 0;
};

}  // namespace talvor::platform
