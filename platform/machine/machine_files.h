// Files and folders of a machine: Windows paths resolved case-insensitively,
// component by component, below host folders mounted as drives ("C:" ->
// <machine>/drive_c) or as single folders ("Z:\\Talvor" -> the engine's home).
// Nothing resolves outside a mount: ".." never climbs above a drive root, UNC
// and device paths are refused, a symbolic link that leads out of its mount is
// refused, and drives that are not mounted do not exist. The engine's folder
// resolves only for the engine's own reads and writes (EngineFolderAccess).
//
// Every change acts on the folder that was checked: the folder is opened
// from its mount's folder one component at a time without following a link,
// and the change is made relative to it, so a folder swapped for a link in
// between makes the change fail instead of reaching another place. Deleting
// or moving a link changes the link itself. Only regular files are read, in
// pieces where they may be large; pipes and devices are never opened.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/files.h"
#include "platform/machine/machine_state.h"
#include "platform/registry.h"

namespace talvor::machine {

struct DriveMount {
  std::string windowsRoot;  // "C:" for a drive, "Z:\\Talvor" for a single folder
  std::string hostDir;      // the host folder it shows
  // The engine's own folder: served only inside an EngineFolderAccess scope.
  bool engineFolder = false;
};

struct FileSystemSettings {
  std::string windowsDirectory = "C:\\WINDOWS";
  std::string systemDirectory = "C:\\WINDOWS\\system32";
  std::string currentDirectory = "C:\\WINDOWS\\system32";
  std::string hostProgramFolder;  // folder of the host program, no trailing backslash
  std::string searchPath;         // PATH, entries separated by ';'
  std::map<std::string, uint32_t> declaredAttributes;  // Windows path -> attributes
  std::vector<std::string> deniedFiles;  // Windows paths refused until GrantAccess (with their contents)
};

class MachineFiles : public platform::IFileSystem {
 public:
  // `state` (attributes set, grants) must outlive this object; `registry`
  // receives boot-time moves (PendingFileRenameOperations) and may be null,
  // which makes MoveFileAtBoot fail with kErrorNotSupported.
  MachineFiles(std::vector<DriveMount> mounts, FileSystemSettings settings, MachineState* state,
               platform::IRegistry* registry);
  ~MachineFiles() override;

  long GetInfo(const std::string& path, platform::FileInfo* info) override;
  long SetAttributes(const std::string& path, uint32_t attributes) override;
  long ReadFile(const std::string& path, std::string* bytes) override;
  long OpenForReading(const std::string& path, std::unique_ptr<platform::IFileReader>* reader) override;
  long WriteFile(const std::string& path, const std::string& bytes, platform::WriteMode mode) override;
  long CopyFile(const std::string& from, const std::string& to, bool failIfExists) override;
  long DeleteFile(const std::string& path) override;
  long MoveFile(const std::string& from, const std::string& to, bool replaceExisting) override;
  long MoveFileAtBoot(const std::string& from, const std::string& to, bool replaceExisting) override;
  long CreateDirectory(const std::string& path) override;
  long RemoveDirectory(const std::string& path) override;
  long FindFiles(const std::string& pattern, std::vector<platform::FindEntry>* entries) override;
  bool SearchPath(const std::string& name, const std::string& extension, std::string* found) override;
  long GetShortPathName(const std::string& path, std::string* out) override;
  long GetLongPathName(const std::string& path, std::string* out) override;
  bool SameFile(const std::string& a, const std::string& b) override;
  uint32_t GetDriveType(const std::string& root) override;
  int GrantAccess(const std::string& path) override;

  // The host path a Windows path stands for (an existing file or folder, or
  // a missing last component below an existing folder). For the backend and tests.
  long HostPath(const std::string& path, std::string* host);
  // The full Windows form of a path (current folder applied, "." and ".."
  // folded, "/" as "\\"); an error for paths that cannot be on the machine.
  long FullPath(const std::string& path, std::string* full);

  // Called with the host path after a path was checked and before the
  // change acts on it; tests swap folders for links at that moment.
  void SetBeforeChangeHook(std::function<void(const std::string& host)> hook) {
    m_beforeChange = std::move(hook);
  }

  // From SetScanning(true) (a scan, a listing, a report) the host is read
  // once for each folder and entry looked at: later look-ups use what was
  // read, and every change made through this object drops what it touched.
  // The view lasts past the scan's end, for the reads of its results, until
  // the first change made outside a scan; from then on every look-up reads
  // the host again until the next scan. What a change acts on is checked
  // against the host in either case (Pin).
  void SetScanning(bool scanning);

  struct Resolved;
  struct Listing;
  struct EntryFacts;

 private:
  // The folder a change acts in, opened without following links, and the
  // name to change in it: the entry itself (`followLink` false: delete,
  // move, remove) or what a link at the end leads to (writes and reads).
  struct Pinned;
  long Pin(const Resolved& r, bool followLink, Pinned* out);
  // Opens the regular file `r` leads to for reading; pipes and devices are refused.
  long OpenRegular(const Resolved& r, int* fd, uint64_t* size);
  // The resolution of `path`: read from the host now (ResolveNow), or within
  // a scan's view kept from an earlier look-up of the same path (Lookup).
  long ResolveNow(const std::string& path, Resolved* out);
  long LookupFull(const std::string& path, std::shared_ptr<const Resolved>* out);
  long Resolve(const std::string& path, Resolved* out);
  // The same for a question about what is there, which stops at a missing
  // entry: within a scan, a path found missing (or not resolvable) answers
  // from the scan's memo of such paths, with a resolution that says only
  // that nothing is there.
  long Lookup(const std::string& path, std::shared_ptr<const Resolved>* out);
  long Normalize(const std::string& path, bool allowWildcards, std::string* drive,
                 std::vector<std::string>* parts);
  struct Mount;
  struct FolderWalk;
  // The walk through the folders of `given` (all but its last component)
  // below `mount`; within a scan, one walk for each folder.
  std::shared_ptr<const FolderWalk> WalkFolders(Mount& mount, const std::string& drive,
                                                const std::vector<std::string>& given);
  // The index of `part` in the listing (by name without case, or by short
  // name), SIZE_MAX when the folder holds no such entry.
  size_t FindEntry(Listing* listing, const std::string& part);
  Listing* List(const std::string& hostDir);
  // The facts of entry `index` of the listing of `hostDir`.
  const EntryFacts& Facts(Listing* listing, const std::string& hostDir, size_t index, const Mount& mount);
  // Forgets the resolutions and walks of the scan's view.
  void DropResolved();
  // Called first by every change of the host.
  void BeginChange();
  // Drops the listings a change in `hostDir` makes stale.
  void Invalidate(const std::string& hostDir);
  uint32_t AttributesOf(const Resolved& r);
  bool IsDenied(const std::string& key);
  bool Exists(const std::string& path);
  // GetShortPathName and GetLongPathName: the drive and mount part of `path`
  // as given, then each further component as `component(resolved, i)` makes
  // it (false: the path is not found), with the trailing backslash kept.
  long ConvertPathName(const std::string& path, std::string* out,
                       bool (MachineFiles::*component)(const Resolved&, size_t, std::string*));
  bool ShortComponent(const Resolved& r, size_t i, std::string* component);
  bool LongComponent(const Resolved& r, size_t i, std::string* component);

  struct Mount {
    std::vector<std::string> parts;  // "C:" or "Z:", "Talvor"
    std::string hostReal;            // real path of the host folder
    bool isDrive;
    bool engineOnly;
    uint64_t rootScan = 0;    // the scan rootStat was read in
    struct stat rootStat {};  // of hostReal
  };
  std::vector<Mount> m_mounts;
  FileSystemSettings m_settings;
  std::map<std::string, uint32_t> m_declared;  // lower-case full path -> attributes
  std::vector<std::string> m_denied;           // lower-case full paths
  MachineState* m_state;
  platform::IRegistry* m_registry;
  std::unordered_map<std::string, std::unique_ptr<Listing>> m_listings;
  std::function<void(const std::string&)> m_beforeChange;
  struct ResolvedPath {
    long rc = 0;
    std::shared_ptr<const Resolved> resolved;
  };
  static constexpr size_t kResolvedPaths = 512;
  // Path -> its resolution; one map for look-ups without the engine's
  // folder and one for those it was open to.
  std::unordered_map<std::string, ResolvedPath> m_resolved[2];
  // Path -> the answer of a look-up that found nothing there, in a scan
  // (a scan asks about each missing file several times, in passes over
  // more files than the kept resolutions hold); kept like m_resolved.
  static constexpr size_t kAbsentPaths = 1u << 18;
  std::unordered_map<std::string, long> m_absent[2];
  // Drive, mount and lower-case folders -> the walk to that folder, in a scan.
  std::unordered_map<std::string, std::shared_ptr<const FolderWalk>> m_walks;
  int m_scanDepth = 0;
  uint64_t m_scanCounter = 0;
  uint64_t m_scan = 0;  // the scan running now; 0 outside a scan
};

// The 8.3 name a folder gives each of its entries (names in GBK): valid 8.3
// names keep themselves, others get "BASIS~N.EXT" numbered in name order.
std::vector<std::string> ShortNamesOf(const std::vector<std::string>& sortedNames);
// Windows wildcard match of a file name (without case; "*.*" matches all).
bool MatchesPattern(const std::string& pattern, const std::string& name);

}  // namespace talvor::machine
