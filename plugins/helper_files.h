// The file access the helper libraries need, and nothing more: each build
// supplies it (Win32 calls in the helper DLLs, the machine's file system in
// the machine backend's stand-ins). Paths are Windows paths in the ANSI code
// page, as the engine hands them over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talvor::plugins {

class IHelperFiles {
 public:
  virtual ~IHelperFiles() = default;
  // The whole file; false when it is missing, unreadable or larger than `maxBytes`.
  virtual bool ReadFile(const std::string& path, size_t maxBytes, std::string* bytes) = 0;
  // A data file in the engine's folder (name relative to that folder).
  virtual bool ReadEngineFile(const std::string& name, std::string* bytes) = 0;
  virtual bool FileExists(const std::string& path) = 0;
  // Sets the file's attributes to normal; true on success.
  virtual bool ClearAttributes(const std::string& path) = 0;
  // Deletes the file; a Win32 error code (0 on success).
  virtual long RemoveFile(const std::string& path) = 0;
  // Gives the current user full access to the file; true on success.
  virtual bool GrantAccess(const std::string& path) = 0;
  // UTF-16 text in the ANSI code page.
  virtual std::string WideToAnsi(const std::u16string& text) = 0;
  // The subkey names of a key below HKEY_LOCAL_MACHINE; false when it cannot
  // be opened. The trust library reads the machine's certificate store so.
  virtual bool ListMachineSubkeys(const std::string& key, std::vector<std::string>* names) {
    return false;
  }
  // The files matching a pattern such as "C:\\dir\\*.cat": name (no
  // folder), size and last-write time (FILETIME).
  struct FileEntry {
    std::string name;
    uint64_t size = 0;
    uint64_t writeTime = 0;
  };
  virtual bool ListFiles(const std::string& pattern, std::vector<FileEntry>* entries) { return false; }
  // The machine's system folder ("C:\\WINDOWS\\system32"); empty when unknown.
  virtual std::string SystemFolder() { return {}; }
  // Size and last-write time (FILETIME) of a file of the machine, or of a
  // data file in the engine's folder (name relative to it); false when they
  // cannot be read. What the helpers keep of a file is kept only while these
  // stay, and not at all where they are unknown.
  virtual bool FileStamp(const std::string& path, uint64_t* size, uint64_t* writeTime) { return false; }
  // True when FileStamp and EngineFileStamp answer (false then means the
  // file is missing or unreadable).
  virtual bool KnowsStamps() const { return false; }
  virtual bool EngineFileStamp(const std::string& name, uint64_t* size, uint64_t* writeTime) { return false; }
  // The first `count` bytes of a file (all of a shorter one) and its size;
  // false when it cannot be read.
  virtual bool ReadFileStart(const std::string& path, size_t count, std::string* bytes, uint64_t* size) {
    return false;
  }
  // The stored bytes of a value of a key below HKEY_LOCAL_MACHINE.
  virtual bool ReadMachineValue(const std::string& key, const std::string& value, std::string* bytes) {
    return false;
  }
  // Tells the user of something that changes the helpers' answers (a part
  // that could not be loaded); the machine backend adds it to the machine's
  // warnings.
  virtual void Warn(const std::string& message) {}
};

// The file access of this build; null until the build installs one, and
// every entry point then answers "no".
IHelperFiles* HelperFiles();
// Installs the file access (not owned). Returns the previous one.
IHelperFiles* SetHelperFiles(IHelperFiles* files);

}  // namespace talvor::plugins
