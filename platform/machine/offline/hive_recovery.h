// A hive file read together with its transaction logs: the logs beside it,
// the recovered image in memory, and an unlinked in-memory file that hands
// that image to hivex without writing anything near the installation.
#pragma once

#include <string>
#include <vector>

#include "platform/machine/offline/hive_log.h"

namespace talvor::machine::offline {

// The transaction logs beside `hive`: NAME.LOG, NAME.LOG1 and NAME.LOG2 in
// any letter case, regular files only (a link is never followed out).
std::vector<std::string> FindHiveLogs(const std::string& hive);

struct RecoveredHive {
  std::string image;                  // the hive file, with the logs replayed when dirty
  bool dirty = false;                 // the file's base block says a write did not complete
  std::vector<std::string> logPaths;  // the logs found beside it
  ReplayResult replay;
};

// Reads `hive` whole and, when it is dirty, replays its logs into the image.
// False with `error` when the hive cannot be read.
bool ReadHiveWithLogs(const std::string& hive, RecoveredHive* out, std::string* error);

// The highest sequence number that the logs beside `hive` hold (0 without
// logs); a hive written over them is numbered above it.
uint32_t HighestSequenceOfLogs(const std::vector<std::string>& logPaths);

// "2 log entries (158 dirty pages) from UsrClass.dat.LOG1, UsrClass.dat.LOG2"
// or, for the older format, "158 dirty pages from NTUSER.DAT.LOG".
std::string DescribeReplay(const ReplayResult& replay);

// An unlinked file in memory holding `bytes`; Path() names it for a reader
// that opens by name (/proc/self/fd/N). Nothing is made on any disk.
class MemoryFile {
 public:
  MemoryFile() = default;
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  bool Create(const std::string& bytes, std::string* error) {
    return Create(bytes.data(), bytes.size(), error);
  }
  bool Create(const char* bytes, size_t size, std::string* error);
  const std::string& Path() const { return m_path; }

 private:
  int m_fd = -1;
  std::string m_path;
};

// Writes the hive `hive` recovered from its logs to `out` (a new file: an
// existing one is never replaced). True with a one-line summary of what was
// applied in `report`; false with the reason there (nothing to apply, no
// logs, unreadable files).
bool WriteRecoveredHive(const std::string& hive, const std::string& out, std::string* report);

}  // namespace talvor::machine::offline
