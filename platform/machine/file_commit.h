// Writing registry files of a machine (.reg files, hives) so that a change is
// never half on disk: the new content goes to a temporary file beside the
// file (a name unique to this process, created new), is flushed, and is then
// renamed over the file. A change to several files first writes an intent
// journal naming every temporary and its file; once the journal is on disk
// the change is complete, and the next open finishes the renames of a run
// that was killed part-way. Temporaries of killed runs are removed there.
//
// Everything here runs under the machine's write lock (machine_lock.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace talvor::machine {

// What identifies one version of a file: a writer that replaced it (rename)
// or changed it gives it another stamp.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  bool operator==(const FileStamp& other) const;
  bool operator!=(const FileStamp& other) const { return !(*this == other); }
};
FileStamp StampOf(const std::string& path);

// Why a write failed, for a warning line: "disk full", "read-only file
// system", "access denied", "immutable file" ... from an errno value.
std::string WriteErrorText(int error);

// Whether `path` may be replaced: its own write permission (a file marked
// read-only stays as it is, whoever runs the engine) and no immutable or
// append-only mark. A missing file may be made. False with `*reason`.
bool MayReplace(const std::string& path, std::string* reason);

struct StagedFile {
  std::string target;  // the file the temporary replaces
  std::string temp;    // the temporary beside it
};

// Temporary name tags: "<file><tag><pid>-<n>".
extern const char kRegTempTag[];     // ".tmp-"
extern const char kHiveTempTag[];    // ".talvor-new-"

// Writes a temporary beside `target` and flushes it. `write` gets the path of
// the opened temporary (a /proc/self/fd path where there is one, so a writer
// that opens by name writes exactly the file made here) and returns false
// with a reason on failure. The temporary takes the target's permissions.
bool StageWith(const std::string& target, const char* tag,
               const std::function<bool(const std::string& path, std::string* reason)>& write,
               StagedFile* out, std::string* reason);
bool StageBytes(const std::string& target, const char* tag, const std::string& bytes,
                StagedFile* out, std::string* reason);
void DiscardStaged(const std::vector<StagedFile>& files);

// Puts staged files into place as one change. One file: a rename. Several:
// the journal `journalFolder`/.talvor-journal first. False with `*reason` when
// nothing was changed (the temporaries are removed then).
bool CommitStaged(const std::vector<StagedFile>& files, const std::string& journalFolder,
                  std::string* reason);

// True when a killed run left something to recover: the journal in
// `journalFolder`, or a temporary (a name `isTemporary` accepts) in `folders`.
bool HasInterruptedWrites(const std::string& journalFolder, const std::vector<std::string>& folders,
                          const std::function<bool(const std::string& name)>& isTemporary);

// Completes a change interrupted after its journal was written, and removes
// temporaries that killed runs left in `folders` (the names `isTemporary`
// accepts). Only files that `allowed` accepts (the machine's own registry
// files) are ever renamed over. Returns one line per thing done.
std::vector<std::string> RecoverInterruptedWrites(
    const std::string& journalFolder, const std::vector<std::string>& folders,
    const std::function<bool(const std::string& target)>& allowed,
    const std::function<bool(const std::string& name)>& isTemporary);

// Test hook: stop a several-file commit right after its journal is on disk,
// as a run killed there would, and report failure.
void StopCommitsAfterJournalForTesting(bool stop);

// True for the names of temporaries that writes make beside registry files
// (also those of earlier versions: "*.reg.tmp-PID", "*.talvor-new").
bool IsTemporaryName(const std::string& name);
// True for the temporaries of one file `base` (a name without folder) and of
// its backup copy.
bool IsTemporaryOf(const std::string& name, const std::string& base);

}  // namespace talvor::machine
