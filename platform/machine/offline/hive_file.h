// One registry hive file opened through hivex: reads, the dirty-log check that
// guards writes, the backup made before the first write and the atomic commit.
#pragma once

#include <hivex.h>

#include <cstdint>
#include <memory>
#include <string>

namespace talvor::machine::offline {

// Suffix of the copy of a hive made before its first change by Talvor. Made
// once and never overwritten, so it always holds the hive as it was before
// Talvor first touched it.
constexpr const char* kHiveBackupSuffix = ".talvor-backup";

class HiveFile {
 public:
  // Opens `path` (a host path) with the whole hive read into memory. Null with
  // `error` naming the file when it is missing, truncated or not a hive.
  static std::unique_ptr<HiveFile> Open(const std::string& path, std::string* error);
  ~HiveFile();
  HiveFile(const HiveFile&) = delete;
  HiveFile& operator=(const HiveFile&) = delete;

  hive_h* Handle() const { return m_hive; }
  hive_node_h Root() const { return m_root; }
  const std::string& Path() const { return m_path; }
  // Bumped by every change, so that cached key listings know they are stale.
  uint64_t Generation() const { return m_generation; }

  // Why the hive may be read but never written (empty when it may be): the
  // transaction logs beside it hold changes that are not in the hive file
  // (Windows would replay them at the next boot), or the file is truncated.
  const std::string& WriteRefusal() const { return m_writeRefusal; }

  // Called before a change: refuses a hive with pending logs, and makes the
  // backup copy before the first change. False with `error` set.
  bool PrepareWrite(std::string* error);
  // Writes the changed hive to a temporary file beside it and renames it over
  // the hive. On failure the hive is read again from disk, so that what the
  // engine sees matches the file. False with `error` set.
  bool Commit(std::string* error);
  // Notes a change made in memory (before Commit).
  void Touch() { ++m_generation; }
  // Drops changes made in memory by reading the file again.
  bool Reload(std::string* error);

 private:
  HiveFile() = default;
  void CheckLogs(uint32_t primary, uint32_t secondary);

  std::string m_path;
  hive_h* m_hive = nullptr;
  hive_node_h m_root = 0;
  int m_flags = HIVEX_OPEN_WRITE;
  uint64_t m_generation = 0;
  std::string m_writeRefusal;
  bool m_backupChecked = false;
};

// Reads the primary and secondary sequence numbers of a regf base block.
// False when `header` is not one.
bool ReadSequenceNumbers(const std::string& header, uint32_t* primary, uint32_t* secondary);

}  // namespace talvor::machine::offline
