/*
 * Loads a hive and its transaction logs into memory, replays the logs when the hive is marked
 * dirty, and passes the result on without changing the source files. ReadHiveWithLogs is the core:
 * it reads the image, finds the logs beside it and replays them into that image.
 * WriteRecoveredHive builds on it and creates an output file only when something was applied,
 * while MemoryFile gives bytes a path for readers that open by name. Failures return false with a
 * text, so the result must be checked before the output is used.
 */
#include "platform/machine/offline/hive_recovery.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/machine/file_commit.h"
#include "platform/machine/offline/host_paths.h"

namespace talvor::machine::offline {
namespace {

// Hives and logs are read whole; nothing Windows writes comes near this.
constexpr off_t kLargestFile = off_t{1} << 31;

// Keeps the root as a folder: "/SAM" gives "/", "config/SAM" gives "config" and a bare "SAM" gives
// ".".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
}

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool ReadWhole(const std::string& path, std::string* out, std::string* error) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOFOLLOW refuses a
  // link as the last component. The file type is checked afterwards.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  // Checked on the open descriptor, not the path, so the file examined is the one that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLargestFile) {
    *error = "cannot read " + path + ": " +
             (S_ISREG(st.st_mode) ? "larger than any hive" : "not a file");
    ::close(fd);
    return false;
  }
  out->assign(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < out->size()) {
    ssize_t got = ::read(fd, &(*out)[done], out->size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = "cannot read " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  ::close(fd);
  // A file that shrank while being read ends early; the zero filler after the bytes really read is
  // cut off here.
  out->resize(done);
  return true;
}

std::string Join(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

std::string Count(uint32_t number, const char* one, const char* many) {
  return std::to_string(number) + " " + (number == 1 ? one : many);
}

}  // namespace

std::vector<std::string> FindHiveLogs(const std::string& hive) {
  std::string folder = FolderOf(hive);
  // For "NTUSER.DAT" this is "ntuser.dat.log"; both sides of the comparison are folded, so
  // "ntuser.dat.LOG1" matches as base + "1".
  std::string base = FoldCase(NameOf(hive)) + ".log";
  std::vector<std::string> logs;
  for (const std::string& name : ListFolder(folder)) {
    std::string folded = FoldCase(name);
    if (folded != base && folded != base + "1" && folded != base + "2") continue;
    struct stat st;
    std::string path = folder + "/" + name;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) logs.push_back(path);
  }
  std::sort(logs.begin(), logs.end());
  return logs;
}

bool ReadHiveWithLogs(const std::string& hive, RecoveredHive* out, std::string* error) {
  *out = RecoveredHive();
  if (!ReadWhole(hive, &out->image, error)) return false;
  // Taken before the replay changes the image, so it describes the file as it was on disk and
  // stays true after a successful replay.
  out->dirty = IsDirtyBaseBlock(out->image);
  out->logPaths = FindHiveLogs(hive);
  // Success here means only that the hive was read. A dirty hive without logs also returns true
  // with its image unrepaired, so callers must look at replay.Applied().
  if (!out->dirty || out->logPaths.empty()) return true;
  std::vector<LogInput> logs;
  for (const std::string& path : out->logPaths) {
    LogInput log{NameOf(path), {}};
    std::string why;
    // A log that cannot be read is left out, as a missing one would be.
    if (ReadWhole(path, &log.bytes, &why)) logs.push_back(std::move(log));
  }
  out->replay = ReplayLogs(&out->image, logs);
  return true;
}

// A log that cannot be read counts as 0 and does not stop the others from being considered.
uint32_t HighestSequenceOfLogs(const std::vector<std::string>& logPaths) {
  uint32_t highest = 0;
  for (const std::string& path : logPaths) {
    std::string bytes, why;
    if (ReadWhole(path, &bytes, &why)) highest = std::max(highest, HighestLogSequence(bytes));
  }
  return highest;
}

// Meant for a replay that applied something; with no used logs the sentence would end after
// "from".
std::string DescribeReplay(const ReplayResult& replay) {
  std::string what = replay.format == ReplayResult::Format::kNew
                         ? Count(replay.entries, "log entry", "log entries") + " (" +
                               Count(replay.pages, "dirty page", "dirty pages") + ")"
                         : Count(replay.pages, "dirty page", "dirty pages") + " of 512 bytes";
  return what + " from " + Join(replay.used);
}

// Path() refers to this descriptor by number, so it must not be opened once the object is gone:
// the number may by then belong to another file.
MemoryFile::~MemoryFile() {
  if (m_fd >= 0) ::close(m_fd);
}

bool MemoryFile::Create(const char* bytes, size_t size, std::string* error) {
  m_fd = ::memfd_create("talvor-recovered-hive", MFD_CLOEXEC);
  if (m_fd < 0) {
    *error = std::string("cannot hold the recovered hive in memory: ") + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < size) {
    ssize_t put = ::write(m_fd, bytes + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno and would repeat forever, so it is treated as a full
    // device.
    if (put <= 0) {
      *error = std::string("cannot hold the recovered hive in memory: ") +
               std::strerror(put < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<size_t>(put);
  }
  // Set only once all bytes are in, so Path() stays empty when the first Create fails. Opening
  // this name starts a new file offset at 0, whatever position the writes left.
  m_path = "/proc/self/fd/" + std::to_string(m_fd);
  return true;
}

bool WriteRecoveredHive(const std::string& hive, const std::string& out, std::string* report) {
  RecoveredHive recovered;
  std::string error;
  if (!ReadHiveWithLogs(hive, &recovered, &error)) {
    *report = error;
    return false;
  }
  // Tested before the replay result, so that a file of another kind is called that and not a hive
  // that is merely clean.
  if (recovered.image.size() < 4 || recovered.image.compare(0, 4, "regf") != 0) {
    *report = hive + " is not a registry hive (no regf signature)";
    return false;
  }
  if (!recovered.replay.Applied()) {
    std::string problems;
    for (const std::string& problem : recovered.replay.damaged) problems += "; " + problem;
    if (!recovered.dirty)
      *report = hive + " is not dirty: its logs hold nothing to replay" + problems;
    else if (recovered.logPaths.empty())
      *report = hive + " is dirty but its transaction logs (" + NameOf(hive) + ".LOG1, " +
                NameOf(hive) + ".LOG2 or " + NameOf(hive) + ".LOG) are missing";
    else
      *report = hive + " is dirty but its transaction logs hold no changes that apply" + problems;
    return false;
  }
  struct stat st;
  // lstat also finds a link whose target is missing. This check gives the plain message early;
  // link() below still fails if the name appears in between.
  if (::lstat(out.c_str(), &st) == 0) {
    *report = "cannot write " + out + ": the file exists";
    return false;
  }
  // Written beside the target and linked into place, so that the output is
  // whole or absent and an existing file of that name is never replaced.
  StagedFile staged;
  if (!StageBytes(out, kHiveTempTag, recovered.image, &staged, &error)) {
    *report = "cannot write " + out + ": " + error;
    return false;
  }
  bool placed = ::link(staged.temp.c_str(), out.c_str()) == 0;
  // Saved at once, because the unlink that follows may overwrite errno.
  int code = errno;
  ::unlink(staged.temp.c_str());
  if (!placed) {
    *report = "cannot write " + out + ": " + WriteErrorText(code);
    return false;
  }
  *report = "recovered " + NameOf(hive) + ": applied " + DescribeReplay(recovered.replay);
  // Damage in the logs does not undo what was applied, but it is reported with the success.
  for (const std::string& problem : recovered.replay.damaged) *report += "; " + problem;
  return true;
}

}  // namespace talvor::machine::offline
