/*
 * Builds and undoes the folder path of the disabled store, moves files into and out of it, and
 * wraps registry writes in a batch. FileStorePath appends one fixed suffix and AppDataOfStoreFile
 * cuts it off again, so a record can switch between the two forms of path. The file functions keep
 * no state and report failure by their return value, while RegistryBatch ties its batch to a
 * scope.
 */
#include "scanners/startup/run_store.h"

#include <vector>

#include "platform/platform.h"
#include "system/paths.h"
#include "system/repair.h"

namespace talvor {

using namespace platform;

namespace {

// Shared by the building and the stripping of store paths, which stay inverse only while both use
// it.
const char kStoreSuffix[] = "\\Ardent\\KovoDisabled";

bool MakeFolder(const std::string& path) {
  const long rc = Get().Files().CreateDirectory(path);
  return rc == kErrorSuccess || rc == kErrorAlreadyExists;
}

bool Gone(const std::string& path) {
  FileInfo info;
  return Get().Files().GetInfo(path, &info) != kErrorSuccess;
}

// Makes `path` and every missing folder above it, from the drive down.
bool MakeFolders(const std::string& path) {
  // The search starts at 3 to pass the root of "C:\Data\Ardent", so the first folder made is
  // "C:\Data". Failures on the way are ignored, since the last folder cannot be made without its
  // parents.
  for (size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1))
    MakeFolder(path.substr(0, at));
  return MakeFolder(path);
}

}  // namespace

std::string FileStorePath(const std::string& appData) { return appData + kStoreSuffix; }

RegistryBatch::RegistryBatch() : m_registry(Get().Registry()) { m_registry.BeginBatch(); }

RegistryBatch::~RegistryBatch() {
  if (!m_done) m_registry.AbortBatch();
}

bool RegistryBatch::Commit() {
  // Set before the outcome is known: after a failed commit the destructor must not abort as well.
  m_done = true;
  return m_registry.CommitBatch() == kErrorSuccess;
}

bool MakeFileStore(const std::string& appData, std::string* store) {
  // Scans never make folders, so the application-data folder itself may be
  // missing when the first entry is disabled: it is made here too.
  const std::string folder = FileStorePath(appData);
  if (!MakeFolders(folder)) return false;
  *store = folder;
  return true;
}

bool HoldsEntries(const std::string& folder) {
  std::vector<FindEntry> entries;
  if (Get().Files().FindFiles(folder + "\\*.*", &entries) != kErrorSuccess) return false;
  for (const FindEntry& entry : entries)
    if (entry.name != "." && entry.name != "..") return true;
  return false;
}

std::string AppDataOfStoreFile(const std::string& storeFile) {
  const size_t slash = FindLastChar(storeFile, '\\');
  std::string folder = slash == std::string::npos ? std::string() : storeFile.substr(0, slash);
  // The size without the closing NUL, 20 here: "C:\D\Ardent\KovoDisabled\a.lnk" gives a folder of
  // 24 characters, cut to "C:\D". A folder without the suffix is returned as it is.
  const size_t suffix = sizeof(kStoreSuffix) - 1;
  if (folder.size() > suffix && EqualsNoCase(folder.substr(folder.size() - suffix), kStoreSuffix))
    folder.resize(folder.size() - suffix);
  return folder;
}

bool MoveOlderStore(const std::string& older, const std::string& store) {
  if (older.size() < 4 || store.size() < 4) return false;
  if (!MakeFolder(store)) return false;
  auto& files = Get().Files();
  FileInfo info;
  if (files.GetInfo(older, &info) == kErrorSuccess)
    files.SetAttributes(older, info.attributes & ~(kFileAttributeReadonly | kFileAttributeHidden));
  std::vector<FindEntry> entries;
  if (files.FindFiles(older + "\\*.*", &entries) == kErrorSuccess) {
    for (const FindEntry& entry : entries) {
      // The folder's own entries are passed over by name, whatever order the
      // file system lists them in.
      if (entry.name == "." || entry.name == ".." || (entry.attributes & kFileAttributeDirectory)) continue;
      const std::string from = older + "\\" + entry.name;
      if (EqualsNoCase(entry.name, "desktop.ini")) {
        DeleteFileOrBoot(from, false);
        continue;
      }
      if (files.CopyFile(from, store + "\\" + entry.name, true) == kErrorSuccess) DeleteFileOrBoot(from, false);
    }
  }
  // Removal works only on an empty folder, so this undoes the creation above when nothing was
  // moved in.
  files.RemoveDirectory(store);
  files.RemoveDirectory(older);
  return true;
}

bool RemoveFromStore(const std::string& storeFile) {
  auto& files = Get().Files();
  const size_t slash = FindLastChar(storeFile, '\\');
  const std::string folder = slash == std::string::npos ? std::string() : storeFile.substr(0, slash);
  // With so short a folder, as in "C:\a.lnk", nothing is deleted or re-marked; the result only
  // tells whether the file is absent.
  if (folder.size() <= 4) return Gone(storeFile);
  FileInfo info;
  const bool haveAttributes = files.GetInfo(folder, &info) == kErrorSuccess;
  if (haveAttributes)
    files.SetAttributes(folder, info.attributes & ~(kFileAttributeReadonly | kFileAttributeHidden));
  // A file already absent counts as deleted, so the folder is still tidied.
  const int deleted = Gone(storeFile) ? 0 : DeleteFileOrBoot(storeFile, false);
  // A file waiting for the next boot still fills the folder, which then gets its marks back.
  if (files.RemoveDirectory(folder) != kErrorSuccess && haveAttributes)
    files.SetAttributes(folder, info.attributes | kFileAttributeReadonly | kFileAttributeHidden);
  return deleted == 0 || deleted == kBootScheduled;
}

}  // namespace talvor
