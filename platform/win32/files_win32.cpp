// Files and folders of the running system (CreateFileA, MoveFileExA,
// FindFirstFileA, SearchPathA, GetShortPathNameA ...).
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/backend.h"
#include "platform/win32/security_win32.h"
#include "platform/win32/win32_text.h"

namespace talvor::platform::win32 {
namespace {

// Does file and folder work by handing paths to the Win32 A functions and turning the outcome into
// an error code or a bool. Simple calls such as copying go through Result, and path lookups with a
// result of unknown length through GrowingText. Both ways of reading start in OpenDiskFile:
// ReadFile takes the whole content and closes the handle itself, while OpenForReading gives the
// handle to a Win32FileReader for reads at chosen offsets. Windows keeps one last-error value per
// thread, so a code that is to be returned is fetched before the handle is closed.
uint64_t ToFileTime(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

long LastError() { return static_cast<long>(::GetLastError()); }

long Result(BOOL ok) { return ok ? ERROR_SUCCESS : LastError(); }

// Fills a path through one of the A functions that return the needed size.
long PathCall(const std::string& path, std::string* out,
              DWORD(WINAPI* call)(LPCSTR, LPSTR, DWORD)) {
  ::SetLastError(ERROR_SUCCESS);
  std::string text = GrowingText(
      [&](char* buffer, DWORD size) { return call(path.c_str(), buffer, size); });
  // The last error was cleared before the call, so a code found here belongs to this call. When
  // none was set, ERROR_FILE_NOT_FOUND stands in, so that an empty result is never reported as
  // success.
  if (text.empty()) {
    long rc = LastError();
    return rc == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : rc;
  }
  *out = text;
  return ERROR_SUCCESS;
}

}  // namespace

long Win32FileSystem::GetInfo(const std::string& path, FileInfo* info) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return LastError();
  info->attributes = data.dwFileAttributes;
  // Windows splits the size into two 32-bit halves: a high half of 1 and a low half of 16 make
  // 4294967296 + 16 = 4294967312 bytes. The cast comes first because a 32-bit value cannot be
  // shifted by 32.
  info->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info->lastWriteTime = ToFileTime(data.ftLastWriteTime);
  info->creationTime = ToFileTime(data.ftCreationTime);
  return ERROR_SUCCESS;
}

long Win32FileSystem::SetAttributes(const std::string& path, uint32_t attributes) {
  return Result(::SetFileAttributesA(path.c_str(), attributes));
}

namespace {

// Opens a file for reading with read sharing; only files on a disk (no
// consoles, pipes or devices) are kept open.
long OpenDiskFile(const std::string& path, HANDLE* out, uint64_t* size) {
  // Sharing for reading only means that the open fails with a sharing violation while another
  // handle can write to the file, and that nobody can start to write to, rename or delete it while
  // this handle is open.
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError();
  LARGE_INTEGER length;
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileSizeEx(file, &length)) {
    ::CloseHandle(file);
    return ERROR_ACCESS_DENIED;
  }
  *out = file;
  *size = static_cast<uint64_t>(length.QuadPart);
  return ERROR_SUCCESS;
}

class Win32FileReader final : public IFileReader {
 public:
  Win32FileReader(HANDLE file, uint64_t size) : m_file(file), m_size(size) {}
  ~Win32FileReader() override { ::CloseHandle(m_file); }
  uint64_t Size() const override { return m_size; }
  // Asking past the end is not an error: 100 bytes from 30 before the end give 30 bytes and
  // success, so callers compare the returned length with `count`. Each call moves the handle's one
  // file position, so two threads cannot use a reader at the same time.
  long ReadAt(uint64_t offset, size_t count, std::string* bytes) override {
    bytes->clear();
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(m_file, at, nullptr, FILE_BEGIN)) return LastError();
    std::string piece(count, '\0');
    size_t done = 0;
    while (done < count) {
      DWORD got = 0;
      // The Win32 call takes a 32-bit length, so the request is cut into pieces of at most 1 MiB;
      // 2.5 MiB become 0x100000, 0x100000 and 0x80000 bytes.
      DWORD want = static_cast<DWORD>(count - done > 0x100000 ? 0x100000 : count - done);
      if (!::ReadFile(m_file, &piece[done], want, &got, nullptr)) return LastError();
      if (got == 0) break;
      done += got;
    }
    piece.resize(done);
    bytes->swap(piece);
    return ERROR_SUCCESS;
  }

 private:
  HANDLE m_file;
  uint64_t m_size;
};

}  // namespace

long Win32FileSystem::ReadFile(const std::string& path, std::string* bytes) {
  HANDLE file;
  uint64_t size = 0;
  long rc = OpenDiskFile(path, &file, &size);
  if (rc != ERROR_SUCCESS) return rc;
  if (size > kReadFileLimit) {
    ::CloseHandle(file);
    return kErrorFileTooLarge;
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, buffer, sizeof(buffer), &got, nullptr)) {
      rc = LastError();
      break;
    }
    if (got == 0) break;
    // A file that grows while it is read is still held to the limit.
    if (content.size() + got > kReadFileLimit) {
      rc = kErrorFileTooLarge;
      break;
    }
    content.append(buffer, got);
  }
  ::CloseHandle(file);
  if (rc == ERROR_SUCCESS) bytes->swap(content);
  return rc;
}

long Win32FileSystem::OpenForReading(const std::string& path,
                                     std::unique_ptr<IFileReader>* reader) {
  HANDLE file;
  uint64_t size = 0;
  long rc = OpenDiskFile(path, &file, &size);
  if (rc != ERROR_SUCCESS) return rc;
  *reader = std::make_unique<Win32FileReader>(file, size);
  return ERROR_SUCCESS;
}

long Win32FileSystem::WriteFile(const std::string& path, const std::string& bytes,
                                WriteMode mode) {
  // Append keeps an existing file, while the other choice empties it at the open, before a byte is
  // written. Windows refuses CREATE_ALWAYS with ERROR_ACCESS_DENIED when the existing file is
  // hidden or a system file.
  DWORD disposition = mode == WriteMode::kAppend ? OPEN_ALWAYS : CREATE_ALWAYS;
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError();
  long rc = ERROR_SUCCESS;
  // INVALID_SET_FILE_POINTER is 0xFFFFFFFF, which is also the true end position of a file of
  // 4294967295 bytes, so only the last error tells failure from success.
  if (mode == WriteMode::kAppend && ::SetFilePointer(file, 0, nullptr, FILE_END) ==
                                        INVALID_SET_FILE_POINTER &&
      ::GetLastError() != NO_ERROR) {
    rc = LastError();
  }
  size_t done = 0;
  while (rc == ERROR_SUCCESS && done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(bytes.size() - done > 1u << 20 ? 1u << 20 : bytes.size() - done);
    DWORD written = 0;
    // A write that succeeds with 0 bytes would leave `done` where it is and the loop would never
    // end, so it counts as a write fault.
    if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) rc = LastError();
    else if (written == 0) rc = ERROR_WRITE_FAULT;
    done += written;
  }
  if (!::CloseHandle(file) && rc == ERROR_SUCCESS) rc = LastError();
  return rc;
}

long Win32FileSystem::CopyFile(const std::string& from, const std::string& to, bool failIfExists) {
  return Result(::CopyFileA(from.c_str(), to.c_str(), failIfExists ? TRUE : FALSE));
}

long Win32FileSystem::DeleteFile(const std::string& path) {
  return Result(::DeleteFileA(path.c_str()));
}

long Win32FileSystem::MoveFile(const std::string& from, const std::string& to,
                               bool replaceExisting) {
  // MOVEFILE_COPY_ALLOWED lets a file move to another volume, where Windows copies it and deletes
  // the source; folders cannot move that way.
  DWORD flags = MOVEFILE_COPY_ALLOWED | (replaceExisting ? MOVEFILE_REPLACE_EXISTING : 0);
  return Result(::MoveFileExA(from.c_str(), to.c_str(), flags));
}

long Win32FileSystem::MoveFileAtBoot(const std::string& from, const std::string& to,
                                     bool replaceExisting) {
  DWORD flags = MOVEFILE_DELAY_UNTIL_REBOOT | (replaceExisting ? MOVEFILE_REPLACE_EXISTING : 0);
  // A null target means delete at the next start. Success says only that the request was recorded,
  // which needs administrator rights; the file itself stays in place until then.
  return Result(::MoveFileExA(from.c_str(), to.empty() ? nullptr : to.c_str(), flags));
}

long Win32FileSystem::CreateDirectory(const std::string& path) {
  return Result(::CreateDirectoryA(path.c_str(), nullptr));
}

long Win32FileSystem::RemoveDirectory(const std::string& path) {
  return Result(::RemoveDirectoryA(path.c_str()));
}

long Win32FileSystem::FindFiles(const std::string& pattern, std::vector<FindEntry>* entries) {
  WIN32_FIND_DATAA data{};
  HANDLE find = ::FindFirstFileA(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    long rc = LastError();
    // A missing folder and an empty match both read as "nothing found".
    return rc == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : rc;
  }
  entries->clear();
  // FindFirstFileA has already filled `data`, so it is stored before the next is asked for. The
  // entries "." and ".." are not filtered out.
  do {
    FindEntry entry;
    entry.name = data.cFileName;
    entry.attributes = data.dwFileAttributes;
    entry.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    entry.lastWriteTime = ToFileTime(data.ftLastWriteTime);
    entries->push_back(std::move(entry));
  } while (::FindNextFileA(find, &data));
  ::FindClose(find);
  return ERROR_SUCCESS;
}

bool Win32FileSystem::SearchPath(const std::string& name, const std::string& extension,
                                 std::string* found) {
  if (name.empty()) return false;
  const char* ext = extension.empty() ? nullptr : extension.c_str();
  // SearchPathA takes the size before the buffer, so it cannot go through PathCall. With a null
  // path Windows searches its standard places, and it adds `ext` only to a name without an
  // extension.
  std::string text = GrowingText([&](char* buffer, DWORD size) {
    char* filePart = nullptr;
    return ::SearchPathA(nullptr, name.c_str(), ext, size, buffer, &filePart);
  });
  if (text.empty()) return false;
  *found = text;
  return true;
}

long Win32FileSystem::GetShortPathName(const std::string& path, std::string* out) {
  return PathCall(path, out, &::GetShortPathNameA);
}

long Win32FileSystem::GetLongPathName(const std::string& path, std::string* out) {
  return PathCall(path, out, &::GetLongPathNameA);
}

bool Win32FileSystem::SameFile(const std::string& a, const std::string& b) {
  // Backup semantics open folders too; no access right is asked for, only
  // the identity of what the name leads to.
  auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
    HANDLE h = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BOOL ok = ::GetFileInformationByHandle(h, info);
    ::CloseHandle(h);
    return ok != FALSE;
  };
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  // Two names match when the volume serial number and both halves of the file index agree, so a
  // short name, a long name and a hard link of one file count as the same. A name that cannot be
  // opened matches nothing, not even itself.
  return identify(a, &x) && identify(b, &y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
         x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

uint32_t Win32FileSystem::GetDriveType(const std::string& root) {
  return ::GetDriveTypeA(root.c_str());
}

int Win32FileSystem::GrantAccess(const std::string& path) {
  return GrantFullAccess(path, SE_FILE_OBJECT, false);
}

}  // namespace talvor::platform::win32
