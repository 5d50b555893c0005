#include "platform/machine/machine_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace talvor::machine {

const char kMachineLockName[] = ".talvor-lock";
const char kWriteLockName[] = ".talvor-write-lock";
const char kMachineLockedMessage[] = "another repair is running on this machine";

namespace {

// Commits are short; a writer waits this long for another one to finish.
constexpr int kWriteWaitMs = 10000;
// How long a commit waits for a machine another process holds exclusively.
constexpr int kSessionCheckWaitMs = 2000;
constexpr int kPollMs = 20;

}  // namespace

class FolderLock {
 public:
  // Opens (making it when missing) `folder`/`name` and locks it. `*busy` tells
  // a lock held elsewhere from a lock file that cannot be used.
  static std::unique_ptr<FolderLock> Take(const std::string& folder, const char* name,
                                          bool exclusive, int waitMs, bool* busy,
                                          std::string* error) {
    *busy = false;
    std::string path = folder + "/" + name;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    // Only the machine's own lock falls back to the folder: the write lock of
    // the same folder would then wait for this process's shared hold.
    if (fd < 0 && std::strcmp(name, kMachineLockName) == 0 &&
        (errno == EACCES || errno == EROFS || errno == EPERM)) {
      // A folder that takes no new file: the folder itself carries the lock.
      path = folder;
      fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      *error = "cannot open the lock file " + path + ": " +
               (errno == ELOOP ? std::string("it is a link") : std::strerror(errno));
      return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || (path == folder && S_ISDIR(st.st_mode)))) {
      ::close(fd);
      *error = "cannot use the lock file " + path + ": not a regular file";
      return nullptr;
    }
    const int mode = exclusive ? LOCK_EX : LOCK_SH;
    for (int waited = 0;; waited += kPollMs) {
      if (::flock(fd, mode | LOCK_NB) == 0) break;
      if (errno != EWOULDBLOCK && errno != EINTR) {
        int code = errno;
        ::close(fd);
        *error = "cannot lock " + path + ": " + std::strerror(code);
        return nullptr;
      }
      if (waited >= waitMs) {
        ::close(fd);
        *busy = true;
        *error = "lock held: " + path;
        return nullptr;
      }
      ::usleep(kPollMs * 1000);
    }
    std::unique_ptr<FolderLock> lock(new FolderLock());
    lock->m_fd = fd;
    return lock;
  }

  ~FolderLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing the last descriptor drops the flock
  }

  // The locked folder, by device and inode.
  std::pair<dev_t, ino_t> FolderKey() const { return m_folderKey; }
  void SetFolderKey(std::pair<dev_t, ino_t> key) { m_folderKey = key; }

 private:
  FolderLock() = default;
  int m_fd = -1;
  std::pair<dev_t, ino_t> m_folderKey{};
};

namespace {

MachineLocks& HeldLocks() {
  static MachineLocks held;
  return held;
}

bool FolderKeyOf(const std::string& folder, std::pair<dev_t, ino_t>* key) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return false;
  *key = {st.st_dev, st.st_ino};
  return true;
}

std::shared_ptr<FolderLock> FindLock(const MachineLocks& locks, std::pair<dev_t, ino_t> key) {
  for (const auto& lock : locks)
    if (lock->FolderKey() == key) return lock;
  return nullptr;
}

}  // namespace

bool TakeMachineLocks(const std::vector<std::string>& folders, int waitMs, MachineLocks* out,
                      std::string* error, std::string* detail) {
  MachineLocks locks;
  for (const std::string& folder : folders) {
    std::pair<dev_t, ino_t> key;
    if (!FolderKeyOf(folder, &key)) {
      *error = "cannot lock " + folder + ": " + std::strerror(errno);
      if (detail) *detail = *error;
      return false;
    }
    if (FindLock(locks, key)) continue;
    // A lock this process holds already: a second flock of the same file
    // would wait for itself.
    if (auto held = FindLock(HeldLocks(), key)) {
      locks.push_back(held);
      continue;
    }
    bool busy = false;
    std::string why;
    auto lock = FolderLock::Take(folder, kMachineLockName, true, waitMs, &busy, &why);
    if (!lock) {
      *error = busy ? std::string(kMachineLockedMessage) : why;
      if (detail) *detail = why;
      return false;
    }
    lock->SetFolderKey(key);
    locks.push_back(std::shared_ptr<FolderLock>(std::move(lock)));
  }
  *out = std::move(locks);
  return true;
}

void HoldMachineLocks(MachineLocks locks) { HeldLocks() = std::move(locks); }

MachineLocks HeldMachineLocks() { return HeldLocks(); }

bool HoldsMachineLock(const std::string& folder) {
  std::pair<dev_t, ino_t> key;
  return FolderKeyOf(folder, &key) && FindLock(HeldLocks(), key) != nullptr;
}

WriteGuard::WriteGuard() = default;
WriteGuard::~WriteGuard() { Release(); }

bool WriteGuard::Take(const std::string& folder, std::string* reason) {
  Release();
  bool busy = false;
  std::string error;
  if (!HoldsMachineLock(folder)) {
    // A shared hold of the exclusive lock's file: fails while another process
    // holds the machine exclusively, and keeps it from taking the machine
    // until this commit is done.
    m_sessionCheck = FolderLock::Take(folder, kMachineLockName, false, kSessionCheckWaitMs,
                                      &busy, &error);
    if (!m_sessionCheck && busy) {
      *reason = std::string(kMachineLockedMessage) + " (" + error + ")";
      return false;
    }
  }
  m_write = FolderLock::Take(folder, kWriteLockName, true, kWriteWaitMs, &busy, &error);
  if (!m_write && busy) {
    m_sessionCheck.reset();
    *reason = "another process is writing this machine (" + error + ")";
    return false;
  }
  // A lock file that cannot be made (a read-only folder) does not stop the
  // commit: the write itself then says why it fails.
  m_held = true;
  return true;
}

void WriteGuard::Release() {
  m_write.reset();
  m_sessionCheck.reset();
  m_held = false;
}

}  // namespace talvor::machine
