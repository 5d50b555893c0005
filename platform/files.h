// Files and folders, Win32-shaped: Windows paths in 8-bit ANSI text, Win32 error codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

// ReadFile reads whole files up to this size; larger ones fail with
// kErrorFileTooLarge and are read in pieces through OpenForReading.
constexpr uint64_t kReadFileLimit = 64ull << 20;

// A regular file opened for reading (with read sharing), read in pieces so
// that a file of any size costs only the memory of the piece asked for.
class IFileReader {
 public:
  virtual ~IFileReader() = default;
  // The size of the file when it was opened.
  virtual uint64_t Size() const = 0;
  // Up to `count` bytes from `offset` into `bytes` (fewer at the end of the
  // file, none past it).
  virtual long ReadAt(uint64_t offset, size_t count, std::string* bytes) = 0;
};

// Marks the engine's own reads and writes of its folder (GetEngineFolder:
// library files, the repair log, the user details file, helper libraries)
// on the calling thread while the object lives. A backend that shows the
// engine's folder beside the files of a machine it describes serves that
// folder only inside such a scope: every other path there resolves as not
// found, so nothing the machine names (a Run value, a special folder) can
// list, hash, create in or move the engine's files. Scopes nest.
class EngineFolderAccess {
 public:
  EngineFolderAccess();
  ~EngineFolderAccess();
  EngineFolderAccess(const EngineFolderAccess&) = delete;
  EngineFolderAccess& operator=(const EngineFolderAccess&) = delete;
  static bool Active();
};

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;

  // GetFileAttributesExA.
  virtual long GetInfo(const std::string& path, FileInfo* info) = 0;
  virtual long SetAttributes(const std::string& path, uint32_t attributes) = 0;
  // Reads the whole file (opened for reading with read sharing); regular
  // files of at most kReadFileLimit bytes only.
  virtual long ReadFile(const std::string& path, std::string* bytes) = 0;
  // Opens a regular file for reading in pieces; folders, devices and pipes
  // are refused (kErrorAccessDenied) without waiting on them.
  virtual long OpenForReading(const std::string& path, std::unique_ptr<IFileReader>* reader) = 0;
  // Reads the file through OpenForReading from start to end, handing each
  // piece to `piece`, so that a large file is never held whole in memory.
  long ReadFileInPieces(const std::string& path,
                        const std::function<void(const char* data, size_t size)>& piece) {
    std::unique_ptr<IFileReader> reader;
    long rc = OpenForReading(path, &reader);
    if (rc != kErrorSuccess) return rc;
    constexpr size_t kPiece = 64 * 1024;
    std::string bytes;
    for (uint64_t offset = 0; offset < reader->Size(); offset += bytes.size()) {
      rc = reader->ReadAt(offset, kPiece, &bytes);
      if (rc != kErrorSuccess) return rc;
      if (bytes.empty()) break;
      piece(bytes.data(), bytes.size());
    }
    return kErrorSuccess;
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
  // True when both paths name the same existing file or folder once every
  // link on the way is followed (same volume and file index), whatever the
  // spelling.
  virtual bool SameFile(const std::string& a, const std::string& b) = 0;
  // GetDriveTypeA of a root such as "C:\\".
  virtual uint32_t GetDriveType(const std::string& root) = 0;

  // Gives the current user full access to the file: removes explicit deny
  // entries and adds a grant. 1 on success.
  virtual int GrantAccess(const std::string& path) = 0;
};

}  // namespace talvor::platform
