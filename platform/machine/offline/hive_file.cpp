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

// Copies the hive file as it is on disk into a new flushed temporary beside
// `backup`.
bool StageCopy(const std::string& from, const std::string& backup, StagedFile* staged,
               std::string* error) {
  int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) {
    *error = "no backup possible: cannot read " + from + ": " + WriteErrorText(errno);
    return false;
  }
  std::string reason;
  bool ok = StageWith(
      backup, kRegTempTag,
      [&](const std::string& path, std::string* why) {
        int out = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (out < 0) {
          *why = WriteErrorText(errno);
          return false;
        }
        char buffer[65536];
        for (;;) {
          ssize_t got = ::read(in, buffer, sizeof buffer);
          if (got == 0) break;
          if (got < 0) {
            *why = "cannot read " + from + ": " + WriteErrorText(errno);
            ::close(out);
            return false;
          }
          for (ssize_t done = 0; done < got;) {
            ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
            if (put <= 0) {
              *why = WriteErrorText(put < 0 ? errno : ENOSPC);
              ::close(out);
              return false;
            }
            done += put;
          }
        }
        ::close(out);
        return true;
      },
      staged, &reason);
  ::close(in);
  if (!ok) *error = "no backup possible: cannot write " + backup + ": " + reason;
  return ok;
}

}  // namespace

bool IsCompleteHiveFile(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string header;
  if (!ReadPrefix(path, kBaseBlockSize, &header) || header.size() < kBaseBlockSize) return false;
  uint32_t primary = 0, secondary = 0;
  if (!ReadSequenceNumbers(header, &primary, &secondary)) return false;
  // The base block's checksum: the XOR of its first 127 double words.
  uint32_t sum = 0;
  for (size_t at = 0; at < 0x1FC; at += 4) sum ^= ReadU32(header, at);
  if (sum == 0xFFFFFFFFu) sum = 0xFFFFFFFEu;
  if (sum == 0) sum = 1;
  if (sum != ReadU32(header, 0x1FC)) return false;
  return static_cast<uint64_t>(st.st_size) >= kBaseBlockSize + uint64_t{ReadU32(header, 0x28)};
}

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
  hive->m_stamp = StampOf(path);
  hive->m_minorVersion = ReadU32(header, 0x18);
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
  std::string reason;
  if (!MayReplace(m_path, &reason)) {
    *error = "cannot write hive " + m_path + ": " + reason;
    return false;
  }
  if (!m_backupChecked) {
    std::string backup = m_path + kHiveBackupSuffix;
    struct stat st;
    bool present = ::lstat(backup.c_str(), &st) == 0;
    // A backup is kept only when it reads back whole; a truncated one (a run
    // killed while writing it) or a link is replaced, anything else of that
    // name (a folder) is left alone and the hive is not written.
    if (present && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      *error = "cannot write hive " + m_path + ": no backup possible: " + backup +
               " is not a regular file";
      return false;
    }
    if (!present || !IsCompleteHiveFile(backup)) {
      StagedFile staged;
      if (!StageCopy(m_path, backup, &staged, &reason)) {
        *error = "cannot write hive " + m_path + ": " + reason;
        return false;
      }
      // link() puts a new backup in place only where there is none yet; a
      // link or a truncated copy is replaced by the rename.
      bool placed = present ? ::rename(staged.temp.c_str(), backup.c_str()) == 0
                            : ::link(staged.temp.c_str(), backup.c_str()) == 0;
      int code = errno;
      ::unlink(staged.temp.c_str());
      if (!placed && !(code == EEXIST && IsCompleteHiveFile(backup))) {
        *error = "cannot write hive " + m_path + ": no backup possible: " + backup + ": " +
                 WriteErrorText(code);
        return false;
      }
      SyncPath(FolderOf(backup), O_RDONLY | O_DIRECTORY);
    }
    m_backupChecked = true;
  }
  return true;
}

bool HiveFile::Stage(StagedFile* out, std::string* error) {
  std::string reason;
  bool ok = StageWith(
      m_path, kHiveTempTag,
      [&](const std::string& path, std::string* why) {
        errno = 0;
        if (hivex_commit(m_hive, path.c_str(), 0) == 0) return true;
        *why = WriteErrorText(errno ? errno : EIO);
        return false;
      },
      out, &reason);
  if (!ok) *error = "cannot write hive " + m_path + ": " + reason;
  return ok;
}

void HiveFile::Committed() {
  m_stamp = StampOf(m_path);
  ++m_generation;
}

size_t HiveFile::MaxValueSize() const {
  return m_minorVersion >= 4 ? kBigDataThreshold : kHivexMaxValueSize;
}

bool HiveFile::Reload(std::string* error) {
  ++m_generation;
  if (m_hive) hivex_close(m_hive);
  m_stamp = StampOf(m_path);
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
