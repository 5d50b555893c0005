#include "platform/machine/offline/hive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/machine/offline/host_paths.h"

namespace talvor::machine::offline {
namespace {

constexpr size_t kBaseBlockSize = 4096;
constexpr size_t kLogEntryOffset = 512;

uint32_t ReadU32(const std::string& bytes, size_t offset) {
  return static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset])) |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + 3])) << 24;
}

// The first `size` bytes of a file (fewer when it is shorter); false when it
// cannot be opened.
bool ReadPrefix(const std::string& path, size_t size, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(size, '\0');
  in.read(&(*out)[0], static_cast<std::streamsize>(size));
  out->resize(static_cast<size_t>(in.gcount()));
  return true;
}

std::string ErrnoText(int error) { return std::strerror(error); }

bool SyncPath(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
}

// Copies `from` to `to`, which must not exist yet; the copy is flushed to disk.
bool CopyNew(const std::string& from, const std::string& to, std::string* error) {
  int in = ::open(from.c_str(), O_RDONLY);
  if (in < 0) {
    *error = "cannot read " + from + ": " + ErrnoText(errno);
    return false;
  }
  struct stat st;
  ::fstat(in, &st);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, st.st_mode & 0777);
  if (out < 0) {
    *error = "cannot create the backup " + to + ": " + ErrnoText(errno);
    ::close(in);
    return false;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      ok = false;
      break;
    }
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
      if (put <= 0) {
        ok = false;
        break;
      }
      done += put;
    }
    if (!ok) break;
  }
  if (ok && ::fsync(out) != 0) ok = false;
  int savedErrno = errno;
  ::close(out);
  ::close(in);
  if (!ok) {
    *error = "cannot write the backup " + to + ": " + ErrnoText(savedErrno);
    ::unlink(to.c_str());
    return false;
  }
  SyncPath(FolderOf(to), O_RDONLY | O_DIRECTORY);
  return true;
}

}  // namespace

bool ReadSequenceNumbers(const std::string& header, uint32_t* primary, uint32_t* secondary) {
  if (header.size() < 12 || header.compare(0, 4, "regf") != 0) return false;
  *primary = ReadU32(header, 4);
  *secondary = ReadU32(header, 8);
  return true;
}

std::unique_ptr<HiveFile> HiveFile::Open(const std::string& path, std::string* error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *error = "cannot read hive " + path + ": " + ErrnoText(errno);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = "cannot read hive " + path + ": not a file";
    return nullptr;
  }
  std::string header;
  if (!ReadPrefix(path, kBaseBlockSize, &header)) {
    *error = "cannot read hive " + path + ": " + ErrnoText(errno);
    return nullptr;
  }
  uint32_t primary = 0, secondary = 0;
  if (!ReadSequenceNumbers(header, &primary, &secondary)) {
    *error = "cannot read hive " + path + ": not a registry hive (no regf signature)";
    return nullptr;
  }
  if (header.size() < kBaseBlockSize) {
    *error = "cannot read hive " + path + ": truncated (" + std::to_string(st.st_size) +
             " bytes, shorter than its header)";
    return nullptr;
  }

  std::unique_ptr<HiveFile> hive(new HiveFile());
  hive->m_path = path;
  // The base block says how many bytes of hive bins follow it; a shorter file
  // lost its end. What remains is read, but writing it back would make the
  // loss permanent.
  uint64_t binsSize = ReadU32(header, 0x28);
  uint64_t expected = kBaseBlockSize + binsSize;
  if (static_cast<uint64_t>(st.st_size) < expected) {
    hive->m_writeRefusal = "the file is truncated (" + std::to_string(st.st_size) + " of " +
                           std::to_string(expected) + " bytes)";
  }
  // The whole hive is read into memory (the write mode of hivex), so that a
  // file changing underneath cannot fault a mapped page. A damaged hive is
  // read with hivex's recovery, which skips the records it cannot read.
  hive->m_flags = HIVEX_OPEN_WRITE;
  if (!hive->m_writeRefusal.empty()) hive->m_flags |= HIVEX_OPEN_UNSAFE;
  errno = 0;
  hive->m_hive = hivex_open(path.c_str(), hive->m_flags);
  int code = errno;
  if (!hive->m_hive && !(hive->m_flags & HIVEX_OPEN_UNSAFE)) {
    hive->m_flags |= HIVEX_OPEN_UNSAFE;
    hive->m_hive = hivex_open(path.c_str(), hive->m_flags);
    if (hive->m_hive)
      hive->m_writeRefusal = "the file is corrupted (only the records that could be read are shown)";
  }
  if (!hive->m_hive) {
    *error = "cannot read hive " + path + ": " +
             (code == ENOTSUP || code == EINVAL || code == 0 ? std::string("corrupted hive")
                                                             : ErrnoText(code));
    return nullptr;
  }
  hive->m_root = hivex_root(hive->m_hive);
  if (!hive->m_root) {
    *error = "cannot read hive " + path + ": corrupted hive (no root key)";
    return nullptr;
  }
  if (hive->m_writeRefusal.empty()) hive->CheckLogs(primary, secondary);
  return hive;
}

HiveFile::~HiveFile() {
  if (m_hive) hivex_close(m_hive);
}

void HiveFile::CheckLogs(uint32_t primary, uint32_t secondary) {
  if (primary != secondary) {
    m_writeRefusal = "its transaction logs hold changes that are not in the hive (sequence "
                     "numbers " + std::to_string(primary) + " and " + std::to_string(secondary) +
                     " differ)";
    return;
  }
  // Logs of the newer format hold entries numbered from the hive's sequence
  // number on; an entry at or above it has not been written into the hive.
  std::string folder = FolderOf(m_path);
  std::string base = m_path.substr(m_path.rfind('/') + 1);
  for (const std::string& name : ListFolder(folder)) {
    std::string folded = FoldCase(name);
    std::string prefix = FoldCase(base) + ".log";
    if (folded != prefix && folded != prefix + "1" && folded != prefix + "2") continue;
    std::string log;
    if (!ReadPrefix(folder + "/" + name, kLogEntryOffset + 16, &log)) continue;
    uint32_t logPrimary = 0, logSecondary = 0;
    if (!ReadSequenceNumbers(log, &logPrimary, &logSecondary)) continue;
    if (log.size() < kLogEntryOffset + 16 || log.compare(kLogEntryOffset, 4, "HvLE") != 0) continue;
    uint32_t entrySequence = ReadU32(log, kLogEntryOffset + 12);
    if (entrySequence >= secondary) {
      m_writeRefusal = "its transaction log " + name +
                       " holds changes that are not in the hive (log entry " +
                       std::to_string(entrySequence) + ", hive at " + std::to_string(secondary) +
                       ")";
      return;
    }
  }
}

bool HiveFile::PrepareWrite(std::string* error) {
  if (!m_writeRefusal.empty()) {
    *error = "hive " + m_path + " may be read but not written: " + m_writeRefusal;
    return false;
  }
  if (!m_hive) {
    *error = "hive " + m_path + " could not be read again after a failed write";
    return false;
  }
  if (!m_backupChecked) {
    std::string backup = m_path + kHiveBackupSuffix;
    struct stat st;
    if (::lstat(backup.c_str(), &st) != 0) {
      if (!CopyNew(m_path, backup, error)) return false;
    }
    m_backupChecked = true;
  }
  return true;
}

bool HiveFile::Commit(std::string* error) {
  std::string temporary = m_path + ".talvor-new";
  ::unlink(temporary.c_str());
  bool ok = hivex_commit(m_hive, temporary.c_str(), 0) == 0;
  int code = errno;
  if (ok) ok = SyncPath(temporary, O_RDONLY);
  if (ok) {
    struct stat st;
    if (::stat(m_path.c_str(), &st) == 0) ::chmod(temporary.c_str(), st.st_mode & 07777);
    ok = ::rename(temporary.c_str(), m_path.c_str()) == 0;
    code = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    *error = "cannot write hive " + m_path + ": " + ErrnoText(code);
    std::string reloadError;
    Reload(&reloadError);
    return false;
  }
  SyncPath(FolderOf(m_path), O_RDONLY | O_DIRECTORY);
  ++m_generation;
  return true;
}

bool HiveFile::Reload(std::string* error) {
  ++m_generation;
  if (m_hive) hivex_close(m_hive);
  m_hive = hivex_open(m_path.c_str(), m_flags);
  if (!m_hive) {
    m_root = 0;
    *error = "cannot read hive " + m_path + " again: " + ErrnoText(errno);
    return false;
  }
  m_root = hivex_root(m_hive);
  return m_root != 0;
}

}  // namespace talvor::machine::offline
