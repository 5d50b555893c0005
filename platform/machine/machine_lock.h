// Locks that keep two processes from writing one machine at the same time.
//
// A repair takes the machine's exclusive lock when the host asks for it
// (EngSetMachineOptions with TALVOR_MACHINE_EXCLUSIVE) and keeps it until the
// next machine open: a second repair then fails at its open instead of losing
// entries. Every commit of registry changes also takes the machine's write
// lock for the few moments it needs, so that writers without the exclusive
// lock still never overwrite each other's changes, and a commit is refused
// while another process holds the exclusive lock.
//
// The locks are flock() locks on files in the locked folder (a folder of the
// machine: the machine directory, the offline installation's config folder or
// profile). The lock files are opened without following links and must be
// regular files; where no file can be made (a read-only folder) the folder
// itself is locked.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace talvor::machine {

// The lock file names inside a locked folder.
extern const char kMachineLockName[];  // ".talvor-lock": the exclusive (session) lock
extern const char kWriteLockName[];    // ".talvor-write-lock": held around one commit

// The message of a machine open that found the machine locked.
extern const char kMachineLockedMessage[];  // "another repair is running on this machine"

class FolderLock;

// The exclusive locks of one machine open.
using MachineLocks = std::vector<std::shared_ptr<FolderLock>>;

// Takes the exclusive lock of every folder, waiting up to `waitMs` for each.
// Locks this process holds already are shared, not taken twice. False with
// `*error` = kMachineLockedMessage (and `*detail` naming the lock file) when
// another process holds one, or naming the lock file and the reason when it
// cannot be opened.
bool TakeMachineLocks(const std::vector<std::string>& folders, int waitMs, MachineLocks* out,
                      std::string* error, std::string* detail);
// Keeps `locks` as the locks of the machine now open, releasing those of the
// previous open that are not among them.
void HoldMachineLocks(MachineLocks locks);
// The locks held now.
MachineLocks HeldMachineLocks();
// True when this process holds the exclusive lock of `folder`.
bool HoldsMachineLock(const std::string& folder);

// The write lock around one commit of changes to the machine whose lock folder
// is `folder`. Take() waits for other writers of the machine and refuses when
// another process holds the machine's exclusive lock (false with `*reason`).
class WriteGuard {
 public:
  WriteGuard();
  ~WriteGuard();
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;

  bool Take(const std::string& folder, std::string* reason);
  void Release();
  bool Held() const { return m_held; }

 private:
  std::unique_ptr<FolderLock> m_sessionCheck;
  std::unique_ptr<FolderLock> m_write;
  bool m_held = false;
};

}  // namespace talvor::machine
