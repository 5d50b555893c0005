#include "platform/machine/offline/hive_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

#include "platform/machine/machine_options.h"
#include "platform/machine/offline/hive_recovery.h"
#include "platform/machine/offline/host_paths.h"
#include "talvor/talvor.h"

namespace talvor::machine::offline {
namespace {

constexpr size_t kBaseBlockSize = 4096;
constexpr size_t kLogEntryOffset = 512;
// Hives are read whole; nothing Windows writes comes near this.
constexpr off_t kLargestHive = off_t{1} << 31;
// A hive this large or larger is read in parts side by side, at most this many.
constexpr size_t kPartSize = size_t{2} << 20;
constexpr size_t kMostParts = 4;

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

bool IsRegularFileHere(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A regf file as long as its base block says, whatever its checksum.
bool HoldsWholeHive(const std::string& path) {
  std::string header;
  uint32_t primary = 0, secondary = 0;
  struct stat st;
  return IsRegularFileHere(path) && ::lstat(path.c_str(), &st) == 0 &&
         ReadPrefix(path, kBaseBlockSize, &header) && header.size() == kBaseBlockSize &&
         ReadSequenceNumbers(header, &primary, &secondary) &&
         static_cast<uint64_t>(st.st_size) >= kBaseBlockSize + uint64_t{ReadU32(header, 0x28)};
}

// Copies `file` to `file`.talvor-backup unless a copy that `whole` accepts is
// there already. Made once (written to a temporary name, flushed, then
// linked into place) and never overwritten while whole.
bool BackupOnce(const std::string& file, bool (*whole)(const std::string&), std::string* error) {
  std::string backup = file + kHiveBackupSuffix;
  std::string reason;
  struct stat st;
  bool present = ::lstat(backup.c_str(), &st) == 0;
  // A backup is kept only when it reads back whole; a truncated one (a run
  // killed while writing it) or a link is replaced, anything else of that
  // name (a folder) is left alone and the hive is not written.
  if (present && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    *error = "cannot write hive " + file + ": no backup possible: " + backup +
             " is not a regular file";
    return false;
  }
  if (present && whole(backup)) return true;
  StagedFile staged;
  if (!StageCopy(file, backup, &staged, &reason)) {
    *error = "cannot write hive " + file + ": " + reason;
    return false;
  }
  // link() puts a new backup in place only where there is none yet; a
  // link or a truncated copy is replaced by the rename.
  bool placed = present ? ::rename(staged.temp.c_str(), backup.c_str()) == 0
                        : ::link(staged.temp.c_str(), backup.c_str()) == 0;
  int code = errno;
  ::unlink(staged.temp.c_str());
  if (!placed && !(code == EEXIST && whole(backup))) {
    *error = "cannot write hive " + file + ": no backup possible: " + backup + ": " +
             WriteErrorText(code);
    return false;
  }
  SyncPath(FolderOf(backup), O_RDONLY | O_DIRECTORY);
  return true;
}

}  // namespace

bool IsCompleteHiveFile(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string header;
  if (!ReadPrefix(path, kBaseBlockSize, &header) || header.size() < kBaseBlockSize) return false;
  if (!HasValidBaseBlock(header)) return false;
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
  // A backup of a hive whose base block is damaged cannot be told whole by
  // its checksum.
  hive->m_wholeBackup = !HasValidBaseBlock(header);
  // The base block says how many bytes of hive bins follow it; a shorter file
  // lost its end. What remains is read, but writing it back would make the
  // loss permanent.
  uint64_t binsSize = ReadU32(header, 0x28);
  uint64_t expected = kBaseBlockSize + binsSize;
  if (static_cast<uint64_t>(st.st_size) < expected) {
    hive->m_writeRefusal = "the file is truncated (" + std::to_string(st.st_size) + " of " +
                           std::to_string(expected) + " bytes)";
  }
  // The whole hive is read into memory, so that a file changing underneath
  // cannot fault a mapped page. A damaged hive is read with hivex's
  // recovery, which skips the records it cannot read.
  hive->m_flags = HIVEX_OPEN_WRITE;
  if (!hive->m_writeRefusal.empty()) hive->m_flags |= HIVEX_OPEN_UNSAFE;
  std::string reason;
  errno = 0;
  bool opened = hive->OpenReader(&reason);
  int code = errno;
  if (!opened && !(hive->m_flags & HIVEX_OPEN_UNSAFE)) {
    hive->m_flags |= HIVEX_OPEN_UNSAFE;
    opened = hive->OpenReader(&reason);
    if (opened)
      hive->m_writeRefusal = "the file is corrupted (only the records that could be read are shown)";
  }
  if (!opened) {
    *error = "cannot read hive " + path + ": " +
             (!reason.empty() ? reason
              : code == ENOTSUP || code == EINVAL || code == 0 ? std::string("corrupted hive")
                                                               : ErrnoText(code));
    return nullptr;
  }
  if (!hive->m_root) {
    *error = "cannot read hive " + path + ": corrupted hive (no root key)";
    return nullptr;
  }
  if (hive->m_recovered)
    hive->m_notes.push_back("hive " + path + " was recovered in memory from its transaction logs: " +
                            "applied " + DescribeReplay(hive->m_replay));
  for (const std::string& problem : hive->m_replay.damaged)
    hive->m_notes.push_back("hive " + path + ": transaction log " + problem);
  if (!hive->m_writeRefusal.empty()) return hive;
  if (hive->m_recovered) return hive;
  if (IsDirtyBaseBlock(header)) {
    hive->CheckDirty(primary, secondary);
    return hive;
  }
  hive->CheckLogs(secondary);
  return hive;
}

HiveFile::~HiveFile() {
  if (m_hive) hivex_close(m_hive);
}

void HiveFile::Bytes::Clear() {
  if (mapped) ::munmap(data, mapped);
  std::string().swap(owned);
  data = nullptr;
  size = mapped = 0;
}

void HiveFile::Bytes::Take(std::string bytes) {
  Clear();
  owned = std::move(bytes);
  data = &owned[0];
  size = owned.size();
}

bool HiveFile::Bytes::ReadFile(const std::string& path) {
  Clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      st.st_size > kLargestHive) {
    ::close(fd);
    return false;
  }
  const size_t length = static_cast<size_t>(st.st_size);
  void* area = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) {
    ::close(fd);
    return false;
  }
  data = static_cast<char*>(area);
  mapped = length;
  // Most of the time goes into the fresh pages (allocated, cleared); a large
  // hive is read in parts side by side, each part's pages made at once.
  const size_t parts = length >= kPartSize ? std::min<size_t>(kMostParts, length / kPartSize) : 1;
  const size_t part = (length / parts + 4095) & ~size_t{4095};
  std::vector<size_t> got(parts, 0);
  auto readPart = [&](size_t i) {
    const size_t from = i * part, to = std::min(length, from + part);
    if (from >= to) return;
    ::madvise(data + from, to - from, MADV_POPULATE_WRITE);
    size_t done = from;
    while (done < to) {
      ssize_t n = ::pread(fd, data + done, to - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    got[i] = done - from;
  };
  std::vector<std::thread> helpers;
  try {
    for (size_t i = 1; i < parts; ++i) helpers.emplace_back(readPart, i);
  } catch (const std::system_error&) {
    // No thread to spare: the rest is read here.
  }
  readPart(0);
  for (std::thread& helper : helpers) helper.join();
  for (size_t i = helpers.size() + 1; i < parts; ++i) readPart(i);
  ::close(fd);
  // A file that shrank meanwhile is read as far as it goes without a gap.
  size = 0;
  for (size_t i = 0; i < parts; ++i) {
    size += got[i];
    if (got[i] != std::min(length, (i + 1) * part) - std::min(length, i * part)) break;
  }
  ::mprotect(area, length, PROT_READ);
  return true;
}

void HiveFile::DropImage() {
  m_image = HiveImage();
  m_bytes.Clear();
}

bool HiveFile::OpenReader(std::string* error) {
  DropImage();
  if (m_hive) hivex_close(m_hive);
  m_hive = nullptr;
  m_root = 0;
  m_hivexFailed = false;
  m_recovered = false;
  m_replay = ReplayResult();
  // hivex's recovery of damaged hives has no counterpart in the image.
  const bool imageAllowed = !(m_flags & HIVEX_OPEN_UNSAFE);
  std::string header;
  if (ReadPrefix(m_path, kBaseBlockSize, &header) && IsDirtyBaseBlock(header) &&
      !FindHiveLogs(m_path).empty()) {
    RecoveredHive recovered;
    if (!ReadHiveWithLogs(m_path, &recovered, error)) return false;
    m_replay = recovered.replay;
    if (recovered.replay.Applied()) {
      m_bytes.Take(std::move(recovered.image));
      if (imageAllowed && m_image.Load(m_bytes.data, m_bytes.size)) {
        m_recovered = true;
        m_root = m_image.Root();
        return true;
      }
      // The recovered image reaches hivex through an unlinked file in
      // memory: nothing is written beside the hive, or anywhere on disk.
      MemoryFile image;
      if (!image.Create(m_bytes.data, m_bytes.size, error)) return false;
      m_bytes.Clear();
      errno = 0;
      m_hive = hivex_open(image.Path().c_str(), m_flags);
      if (m_hive) {
        m_recovered = true;
        m_root = hivex_root(m_hive);
        return true;
      }
      m_replay.damaged.push_back("replay gave a hive that cannot be read: the file is read as it is");
      m_replay.entries = m_replay.pages = 0;
    }
  }
  if (imageAllowed && m_bytes.ReadFile(m_path) && m_image.Load(m_bytes.data, m_bytes.size)) {
    m_root = m_image.Root();
    return true;
  }
  DropImage();
  m_hive = hivex_open(m_path.c_str(), m_flags);
  if (!m_hive) return false;
  m_root = hivex_root(m_hive);
  return true;
}

bool HiveFile::OpenHivexOnImage(std::string* error) {
  if (m_hive) return true;
  if (!m_image.Loaded() || m_hivexFailed) {
    *error = "the hive cannot be read";
    return false;
  }
  // On the very bytes the image read, through an unlinked file in memory.
  MemoryFile image;
  if (!image.Create(m_bytes.data, m_bytes.size, error)) return false;
  errno = 0;
  m_hive = hivex_open(image.Path().c_str(), m_flags);
  if (!m_hive) {
    m_hivexFailed = true;
    *error = std::string("the hive cannot be read: ") + ErrnoText(errno ? errno : EINVAL);
    return false;
  }
  DropImage();
  return true;
}

bool HiveFile::Decline() {
  std::string error;
  if (OpenHivexOnImage(&error)) return true;
  errno = EINVAL;
  return false;
}

bool HiveFile::Children(hive_node_h node, std::vector<hive_node_h>* out) {
  if (m_image.Loaded()) {
    if (m_image.Children(node, out)) return true;
    if (!Decline()) return false;
  }
  out->clear();
  if (!m_hive) {
    errno = EINVAL;
    return false;
  }
  hive_node_h* list = hivex_node_children(m_hive, node);
  if (!list) return false;
  for (size_t i = 0; list[i]; ++i) out->push_back(list[i]);
  free(list);
  return true;
}

bool HiveFile::Values(hive_node_h node, std::vector<hive_value_h>* out) {
  if (m_image.Loaded()) {
    if (m_image.Values(node, out)) return true;
    if (!Decline()) return false;
  }
  out->clear();
  if (!m_hive) {
    errno = EINVAL;
    return false;
  }
  hive_value_h* list = hivex_node_values(m_hive, node);
  if (!list) return false;
  for (size_t i = 0; list[i]; ++i) out->push_back(list[i]);
  free(list);
  return true;
}

bool HiveFile::KeyName(hive_node_h node, HiveName* name) {
  if (m_image.Loaded()) {
    if (m_image.KeyName(node, name)) return true;
    if (!Decline()) return false;
  }
  char* text = m_hive ? hivex_node_name(m_hive, node) : nullptr;
  if (!text) return false;
  m_nameScratch = text;
  free(text);
  *name = HiveName{m_nameScratch.data(), m_nameScratch.size(), HiveName::Encoding::kUtf8};
  return true;
}

bool HiveFile::ValueName(hive_value_h value, HiveName* name) {
  if (m_image.Loaded()) {
    if (m_image.ValueName(value, name)) return true;
    if (!Decline()) return false;
  }
  char* text = m_hive ? hivex_value_key(m_hive, value) : nullptr;
  if (!text) return false;
  m_nameScratch = text;
  free(text);
  *name = HiveName{m_nameScratch.data(), m_nameScratch.size(), HiveName::Encoding::kUtf8};
  return true;
}

bool HiveFile::ValueData(hive_value_h value, uint32_t* type, const char** data, size_t* size) {
  if (m_image.Loaded()) {
    if (m_image.ValueData(value, type, data, size, &m_dataScratch)) return true;
    if (!Decline()) return false;
  }
  hive_type stored;
  size_t length = 0;
  char* bytes = m_hive ? hivex_value_value(m_hive, value, &stored, &length) : nullptr;
  if (!bytes) return false;
  m_dataScratch.assign(bytes, length);
  free(bytes);
  *type = static_cast<uint32_t>(stored);
  *data = m_dataScratch.data();
  *size = m_dataScratch.size();
  return true;
}

int64_t HiveFile::KeyTimestamp(hive_node_h node) {
  if (m_image.Loaded()) {
    int64_t stamp = 0;
    if (m_image.KeyTimestamp(node, &stamp)) return stamp;
    if (!Decline()) return -1;
  }
  return m_hive ? hivex_node_timestamp(m_hive, node) : -1;
}

hive_node_h HiveFile::ChildNamed(hive_node_h node, const char* utf8) {
  if (m_image.Loaded()) {
    std::vector<hive_node_h> children;
    bool answered = m_image.Children(node, &children);
    for (size_t i = 0; answered && i < children.size(); ++i) {
      HiveName name;
      answered = m_image.KeyName(children[i], &name);
      if (answered && EqualsNoCase(HiveNameToUtf8(name), utf8)) return children[i];
    }
    if (answered) return 0;
    if (!Decline()) return 0;
  }
  return m_hive ? hivex_node_get_child(m_hive, node, utf8) : 0;
}

hive_value_h HiveFile::ValueNamed(hive_node_h node, const char* utf8) {
  if (m_image.Loaded()) {
    std::vector<hive_value_h> values;
    bool answered = m_image.Values(node, &values);
    for (size_t i = 0; answered && i < values.size(); ++i) {
      HiveName name;
      answered = m_image.ValueName(values[i], &name);
      if (answered && EqualsNoCase(HiveNameToUtf8(name), utf8)) return values[i];
    }
    if (answered) return 0;
    if (!Decline()) return 0;
  }
  return m_hive ? hivex_node_get_value(m_hive, node, utf8) : 0;
}

bool HiveFile::ValueText(hive_value_h value, std::string* utf8) {
  if (m_image.Loaded()) {
    uint32_t type = 0;
    const char* data = nullptr;
    size_t size = 0;
    if (m_image.ValueData(value, &type, &data, &size, &m_dataScratch) &&
        (type == hive_t_REG_SZ || type == hive_t_REG_EXPAND_SZ) &&
        Utf16TextToUtf8(data, size, utf8))
      return true;
    if (!Decline()) return false;
  }
  char* text = m_hive ? hivex_value_string(m_hive, value) : nullptr;
  if (!text) return false;
  *utf8 = text;
  free(text);
  return true;
}

int32_t HiveFile::ValueDword(hive_value_h value) {
  if (m_image.Loaded()) {
    uint32_t type = 0;
    const char* data = nullptr;
    size_t size = 0;
    if (m_image.ValueData(value, &type, &data, &size, &m_dataScratch) && size == 4 &&
        (type == hive_t_REG_DWORD || type == hive_t_REG_DWORD_BIG_ENDIAN)) {
      const unsigned char* b = reinterpret_cast<const unsigned char*>(data);
      const uint32_t number = type == hive_t_REG_DWORD
                                  ? uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24
                                  : uint32_t{b[3]} | uint32_t{b[2]} << 8 | uint32_t{b[1]} << 16 | uint32_t{b[0]} << 24;
      return static_cast<int32_t>(number);
    }
    if (!Decline()) return -1;
  }
  return m_hive ? hivex_value_dword(m_hive, value) : -1;
}

void HiveFile::CheckDirty(uint32_t primary, uint32_t secondary) {
  std::string state = primary != secondary
                          ? "it is dirty (sequence numbers " + std::to_string(primary) + " and " +
                                std::to_string(secondary) + " differ)"
                          : std::string("it is dirty (its header fails its checksum)");
  std::string logs = FindHiveLogs(m_path).empty()
                         ? "its transaction logs are missing"
                         : "its transaction logs hold no changes that apply";
  if (MachineOpenFlags() & TALVOR_MACHINE_FORCE_DIRTY) {
    m_dirtyWrite = true;
    m_notes.push_back("hive " + m_path + " is read as it is: " + state + " and " + logs +
                      "; it is written as --force-dirty asks");
    return;
  }
  m_writeRefusal = state + " and " + logs + "; --force-dirty on the repair command writes it anyway";
}

void HiveFile::CheckLogs(uint32_t secondary) {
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
  if (!m_hive && !m_image.Loaded()) {
    *error = "hive " + m_path + " could not be read again after a failed write";
    return false;
  }
  std::string reason;
  if (!MayReplace(m_path, &reason)) {
    *error = "cannot write hive " + m_path + ": " + reason;
    return false;
  }
  // Changes are made through hivex, on the bytes read; from now on the
  // hive is read through it, too.
  if (!OpenHivexOnImage(&reason)) {
    *error = "cannot write hive " + m_path + ": " + reason;
    return false;
  }
  if (!m_backupChecked) {
    // The hive as it was on disk, and for a recovered hive the logs that
    // hold the rest of it: together they are the state Talvor found.
    auto whole = m_wholeBackup ? HoldsWholeHive : IsCompleteHiveFile;
    if (!BackupOnce(m_path, whole, error)) return false;
    if (m_recovered)
      for (const std::string& log : FindHiveLogs(m_path))
        if (!BackupOnce(log, IsRegularFileHere, error)) return false;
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
        if (hivex_commit(m_hive, path.c_str(), 0) != 0) {
          *why = WriteErrorText(errno ? errno : EIO);
          return false;
        }
        return !(m_recovered || m_dirtyWrite) || SealStaged(path, why);
      },
      out, &reason);
  if (!ok) *error = "cannot write hive " + m_path + ": " + reason;
  return ok;
}

// Windows replays logs over a hive whose base block is dirty, and only log
// entries numbered from the hive's sequence number on. The written hive gets
// a clean base block numbered above everything the logs beside it hold, so
// that they are all stale for it; the logs themselves are left as they were
// (and backed up).
bool HiveFile::SealStaged(const std::string& path, std::string* why) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *why = WriteErrorText(errno);
    return false;
  }
  std::string block(kBaseBlockSize, '\0');
  bool ok = ::pread(fd, &block[0], block.size(), 0) == static_cast<ssize_t>(block.size());
  uint32_t primary = 0, secondary = 0;
  ok = ok && ReadSequenceNumbers(block, &primary, &secondary);
  if (ok) {
    uint32_t logs = HighestSequenceOfLogs(FindHiveLogs(m_path));
    uint32_t sequence = std::max({primary, secondary, m_replay.sequence,
                                  logs == UINT32_MAX ? logs : logs + 1});
    SealBaseBlock(&block, sequence);
    ok = ::pwrite(fd, block.data(), block.size(), 0) == static_cast<ssize_t>(block.size());
  }
  if (!ok) *why = WriteErrorText(errno ? errno : EIO);
  ::close(fd);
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
  m_stamp = StampOf(m_path);
  std::string reason;
  errno = 0;
  if (!OpenReader(&reason)) {
    m_root = 0;
    *error = "cannot read hive " + m_path + " again: " + (reason.empty() ? ErrnoText(errno) : reason);
    return false;
  }
  return m_root != 0;
}

}  // namespace talvor::machine::offline
