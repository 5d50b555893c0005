/*
 * Replaces files in two phases: staging writes the full new content to a fresh temporary, and
 * CommitStaged renames the temporaries over their targets. StageBytes is StageWith fed from a
 * string, and the StagedFile each fills in goes to CommitStaged or DiscardStaged. For two or more
 * files the commit first puts a list of path pairs on disk through the same staging code. After an
 * interrupted run, RecoverInterruptedWrites replays that list before it sweeps leftovers; the
 * reverse order would delete temporaries the list still needs.
 */
#include "platform/machine/file_commit.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace talvor::machine {

// IsTemporaryName spells these tags out again in lower case, so a change here has to be made there
// too.
const char kRegTempTag[] = ".tmp-";
const char kHiveTempTag[] = ".talvor-new-";

namespace {

const char kJournalName[] = ".talvor-journal";
// ParseJournal compares this text exactly; a journal with another header is ignored and then
// deleted.
const char kJournalHeader[] = "talvor journal 1\n";
// Marks a journal that was written to its end: text cut off part-way fails the EndsWith test in
// ParseJournal.
const char kJournalEnd[] = "end\n";
constexpr off_t kJournalLimit = 1 << 20;

bool g_stopAfterJournal = false;

// "/a/b" gives "/a", "/a" gives "/", and a bare name gives ".".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A rename or unlink changes the folder, not the file, so the folder itself has to be flushed for
// it to survive a power loss. This is best effort: a folder that cannot be opened is skipped
// silently.
void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Folds ASCII letters alone, whatever the locale, so the bytes of UTF-8 names stay as they are.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// "<digits>" or "<digits>-<digits>".
bool IsTempSuffix(const std::string& text) {
  if (text.empty()) return false;
  size_t dash = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Zero can stand for "no dash yet" because a dash at index 0 is not accepted here. "4711-3"
    // passes; "-3", "4711-" and "1-2-3" do not.
    if (text[i] == '-' && i > 0 && !dash) {
      dash = i;
      continue;
    }
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return text.back() != '-';
}

// True when `temp` is a temporary name that a write of `target` makes.
bool IsTempOf(const std::string& temp, const std::string& target) {
  // Compares whole strings, case included. With full paths this also proves that the temporary
  // lies in the target's folder.
  for (const char* tag : {kRegTempTag, kHiveTempTag}) {
    std::string prefix = target + tag;
    if (temp.size() > prefix.size() && temp.compare(0, prefix.size(), prefix) == 0 &&
        IsTempSuffix(temp.substr(prefix.size())))
      return true;
  }
  return false;
}

// The length prefix lets a path hold colons or newlines without escaping: "/m/a" is stored as
// "4:/m/a".
void AppendField(std::string* out, const std::string& text) {
  *out += std::to_string(text.size()) + ":" + text;
}

// Moves `*at` past the field on success and leaves it alone on failure. For "4:/m/a" read from 0,
// the colon is at 1, the text starts at 2 and `*at` becomes 6.
bool ReadField(const std::string& text, size_t* at, std::string* out) {
  size_t colon = text.find(':', *at);
  // At most nine digits keep std::stoul below in range, so a damaged length cannot make it throw.
  if (colon == std::string::npos || colon == *at || colon - *at > 9) return false;
  for (size_t i = *at; i < colon; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  size_t size = std::stoul(text.substr(*at, colon - *at));
  if (colon + 1 + size > text.size()) return false;
  *out = text.substr(colon + 1, size);
  *at = colon + 1 + size;
  return true;
}

// `files` may already hold entries when this returns false, so use them only on success.
bool ParseJournal(const std::string& text, std::vector<StagedFile>* files) {
  const std::string header = kJournalHeader, end = kJournalEnd;
  if (text.compare(0, header.size(), header) != 0 || !EndsWith(text, end)) return false;
  size_t at = header.size();
  while (at < text.size() - end.size()) {
    StagedFile file;
    if (!ReadField(text, &at, &file.temp) || !ReadField(text, &at, &file.target)) return false;
    if (at >= text.size() || text[at] != '\n') return false;
    ++at;
    files->push_back(file);
  }
  // Refuses a last record whose stated length ran on into the end marker.
  return at == text.size() - end.size();
}

bool ReadSmallFile(const std::string& path, std::string* out) {
  // O_NONBLOCK keeps the open from hanging on a FIFO before the file type is checked, and
  // O_NOFOLLOW refuses a symbolic link.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kJournalLimit) {
    ::close(fd);
    return false;
  }
  out->assign(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < out->size()) {
    ssize_t got = ::read(fd, &(*out)[done], out->size() - done);
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  ::close(fd);
  // A read that stops early still returns true with the shorter text; the end marker is what lets
  // ParseJournal notice.
  out->resize(done);
  return true;
}

}  // namespace

// The change time catches an edit that kept the size and set the modification time back. Two
// missing files compare equal, as their fields all keep the defaults.
bool FileStamp::operator==(const FileStamp& other) const {
  return exists == other.exists && device == other.device && inode == other.inode &&
         size == other.size && modifiedNs == other.modifiedNs && changedNs == other.changedNs;
}

FileStamp StampOf(const std::string& path) {
  FileStamp stamp;
  struct stat st;
  // lstat stamps a symbolic link itself, not what it points to. Any failure gives the stamp of a
  // missing file.
  if (::lstat(path.c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  // Seconds are widened to 64 bits before multiplying: 2 s and 5 ns become 2000000005.
  stamp.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return stamp;
}

std::string WriteErrorText(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT: return "disk full";
    case EROFS: return "read-only file system";
    case EACCES: return "access denied";
    case EPERM: return "immutable file or operation not permitted";
    case EFBIG: return "file too large";
    case EIO: return "input/output error";
    default: return std::strerror(error);
  }
}

bool MayReplace(const std::string& path, std::string* reason) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return true;
  // This turns away symbolic links as well: a rename would replace the link and leave the file
  // behind it unchanged.
  if (!S_ISREG(st.st_mode)) {
    *reason = "not a regular file";
    return false;
  }
  // The file's own write permission: for the superuser, who may write any
  // file, a file with no write permission for anyone is marked read-only.
  bool writable = ::geteuid() == 0 ? (st.st_mode & 0222) != 0
                                   : ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
  // Has to be asked explicitly, because rename checks the folder's permissions and not those of
  // the file it replaces.
  if (!writable) {
    *reason = "read-only file";
    return false;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    int flags = 0;
    // A file system that does not support this ioctl makes it fail, and the file then counts as
    // unmarked.
    bool marked = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                  (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
    ::close(fd);
    if (marked) {
      *reason = "immutable file";
      return false;
    }
  }
  return true;
}

bool StageWith(const std::string& target, const char* tag,
               const std::function<bool(const std::string& path, std::string* reason)>& write,
               StagedFile* out, std::string* reason) {
  static unsigned counter = 0;
  struct stat st;
  // An existing target's permission bits carry over to its replacement; a new file gets 0644.
  mode_t mode = ::lstat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  std::string temp;
  int fd = -1;
  // The counter moves on with each try, so a name left by a killed run with the same process id is
  // stepped over. Errors other than EEXIST would not improve with another name and end the loop at
  // once.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = target + tag + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    // O_EXCL guarantees a new file, and mode 0600 keeps the content private until the final mode
    // is set.
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
      *reason = "cannot create " + temp + ": " + WriteErrorText(errno);
      return false;
    }
  }
  if (fd < 0) {
    *reason = "cannot create a temporary file beside " + target;
    return false;
  }
  std::string procPath = "/proc/self/fd/" + std::to_string(fd);
  bool ok = write(::access(procPath.c_str(), F_OK) == 0 ? procPath : temp, reason);
  // The data must be on disk before any rename, or a power loss could leave the target's name on
  // an empty file. Syncing this descriptor also covers what the writer wrote through its own,
  // since both refer to the same file.
  if (ok && ::fsync(fd) != 0) {
    *reason = "cannot write " + temp + ": " + WriteErrorText(errno);
    ok = false;
  }
  // Set after the writer has finished: a mode such as 0444 would keep an ordinary user from
  // opening the temporary for writing.
  if (ok) ::fchmod(fd, mode);
  // Some file systems, network ones above all, report a delayed write error only at close.
  if (::close(fd) != 0 && ok) {
    *reason = "cannot write " + temp + ": " + WriteErrorText(errno);
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  out->target = target;
  out->temp = temp;
  return true;
}

bool StageBytes(const std::string& target, const char* tag, const std::string& bytes,
                StagedFile* out, std::string* reason) {
  return StageWith(
      target, tag,
      [&](const std::string& path, std::string* why) {
        // There is no O_CREAT, because StageWith has already made the file. Flushing is left to
        // StageWith too.
        int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) {
          *why = "cannot write " + target + ": " + WriteErrorText(errno);
          return false;
        }
        size_t done = 0;
        while (done < bytes.size()) {
          ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
          // A write that returns 0 sets no errno, so it is reported as a full disk.
          if (put <= 0) {
            *why = "cannot write " + target + ": " + WriteErrorText(put < 0 ? errno : ENOSPC);
            ::close(fd);
            return false;
          }
          done += static_cast<size_t>(put);
        }
        ::close(fd);
        return true;
      },
      out, reason);
}

// Unlink errors are ignored, so a temporary that is already gone does no harm.
void DiscardStaged(const std::vector<StagedFile>& files) {
  for (const auto& file : files) ::unlink(file.temp.c_str());
}

bool CommitStaged(const std::vector<StagedFile>& files, const std::string& journalFolder,
                  std::string* reason) {
  if (files.empty()) return true;
  if (files.size() == 1) {
    // A single rename is atomic, so the target is either old or new and no journal is needed.
    if (::rename(files[0].temp.c_str(), files[0].target.c_str()) != 0) {
      *reason = "cannot replace " + files[0].target + ": " + WriteErrorText(errno);
      DiscardStaged(files);
      return false;
    }
    SyncFolder(FolderOf(files[0].target));
    return true;
  }
  std::string text = kJournalHeader;
  for (const auto& file : files) {
    AppendField(&text, file.temp);
    AppendField(&text, file.target);
    text += "\n";
  }
  text += kJournalEnd;
  std::string journal = journalFolder + "/" + kJournalName;
  StagedFile staged;
  // The journal is staged and renamed like other files, so its final name never shows a
  // half-written list.
  if (!StageBytes(journal, kRegTempTag, text, &staged, reason)) {
    DiscardStaged(files);
    return false;
  }
  if (::rename(staged.temp.c_str(), journal.c_str()) != 0) {
    *reason = "cannot write the journal " + journal + ": " + WriteErrorText(errno);
    ::unlink(staged.temp.c_str());
    DiscardStaged(files);
    return false;
  }
  // The journal's name must be durable before the first rename; otherwise a power loss could leave
  // some targets new, others old, and nothing to finish from.
  SyncFolder(journalFolder);
  // From here on the change is made: the next open completes what a kill
  // interrupts.
  if (g_stopAfterJournal) {
    *reason = "stopped after the journal (test)";
    // The journal and all temporaries stay on disk here, as recovery needs them.
    return false;
  }
  bool ok = true;
  for (const auto& file : files) {
    // The loop goes on after a failure to get as many files in place as it can, and keeps the
    // first reason. The failed file's temporary must not be discarded, since the journal still
    // names it.
    if (::rename(file.temp.c_str(), file.target.c_str()) != 0 && ok) {
      *reason = "cannot replace " + file.target + ": " + WriteErrorText(errno) +
                "; the next open of the machine completes the change";
      ok = false;
    }
  }
  // The renames are flushed before the journal goes; in the other order a power loss could lose
  // both.
  for (const auto& file : files) SyncFolder(FolderOf(file.target));
  if (ok) {
    ::unlink(journal.c_str());
    SyncFolder(journalFolder);
  }
  return ok;
}

bool HasInterruptedWrites(const std::string& journalFolder, const std::vector<std::string>& folders,
                          const std::function<bool(const std::string& name)>& isTemporary) {
  struct stat st;
  if (::lstat((journalFolder + "/" + kJournalName).c_str(), &st) == 0) return true;
  for (const std::string& folder : folders) {
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened counts as holding nothing to recover.
    if (!dir) continue;
    bool found = false;
    while (const dirent* entry = ::readdir(dir))
      if (isTemporary(entry->d_name)) {
        found = true;
        break;
      }
    ::closedir(dir);
    if (found) return true;
  }
  return false;
}

std::vector<std::string> RecoverInterruptedWrites(
    const std::string& journalFolder, const std::vector<std::string>& folders,
    const std::function<bool(const std::string& target)>& allowed,
    const std::function<bool(const std::string& name)>& isTemporary) {
  std::vector<std::string> notes;
  std::string journal = journalFolder + "/" + kJournalName;
  struct stat st;
  if (::lstat(journal.c_str(), &st) == 0) {
    std::string text;
    std::vector<StagedFile> files;
    if (ReadSmallFile(journal, &text) && ParseJournal(text, &files)) {
      // A missing temporary usually means its rename was already done, so that entry is skipped.
      // This lets the replay pick up at whatever point the run stopped.
      for (const auto& file : files) {
        struct stat temp;
        // Only a temporary of one of the machine's own registry files, beside it.
        if (!allowed(file.target) || !IsTempOf(file.temp, file.target) ||
            ::lstat(file.temp.c_str(), &temp) != 0 || !S_ISREG(temp.st_mode))
          continue;
        if (::rename(file.temp.c_str(), file.target.c_str()) == 0) {
          SyncFolder(FolderOf(file.target));
          notes.push_back("completed the change of " + file.target +
                          " that an interrupted run had begun");
        }
      }
    } else {
      notes.push_back("ignored the unreadable journal " + journal);
    }
    ::unlink(journal.c_str());
    SyncFolder(journalFolder);
  }
  for (const std::string& folder : folders) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) continue;
    // Names are gathered first, so that the folder is not changed while readdir walks it.
    std::vector<std::string> stale;
    while (dirent* entry = ::readdir(dir))
      if (isTemporary(entry->d_name)) stale.push_back(entry->d_name);
    ::closedir(dir);
    for (const std::string& name : stale) {
      std::string path = folder + "/" + name;
      struct stat temp;
      // Folders and special files stay even when their name matches; for a symbolic link, the
      // unlink removes the link and not its target.
      if (::lstat(path.c_str(), &temp) != 0 || !(S_ISREG(temp.st_mode) || S_ISLNK(temp.st_mode)))
        continue;
      if (::unlink(path.c_str()) == 0)
        notes.push_back("removed " + path + ", left by an interrupted run");
    }
  }
  return notes;
}

void StopCommitsAfterJournalForTesting(bool stop) { g_stopAfterJournal = stop; }

bool IsTemporaryOf(const std::string& name, const std::string& base) {
  // This fixed name is matched without regard to case, while the numbered names below must match
  // exactly.
  if (Lower(name) == Lower(base) + ".talvor-new") return true;
  // For "system.reg" this accepts "system.reg.tmp-12-0" and "system.reg.talvor-backup.tmp-12-0".
  for (const std::string& of : {base, base + ".talvor-backup"})
    if (IsTempOf(name, of)) return true;
  return false;
}

bool IsTemporaryName(const std::string& name) {
  std::string lower = Lower(name);
  for (const char* marker : {".reg.tmp-", ".talvor-new-", ".talvor-backup.tmp-",
                             ".talvor-journal.tmp-"}) {
    size_t at = lower.find(marker);
    // The rest of the name after the marker must be numeric: "User.reg.tmp-88" is a temporary,
    // "user.reg.tmp-old" is not.
    if (at != std::string::npos && IsTempSuffix(lower.substr(at + std::strlen(marker))))
      return true;
  }
  return EndsWith(lower, ".talvor-new");
}

}  // namespace talvor::machine
