// Processes (group 1, code "100"; machine line "O24"): the running processes
// with their image file, command line, owner and memory use, rated by
// "LibTask.dat", the cloud, the trust library and two built-in rules; a repair
// ends the process and, when it is rated dangerous, deletes its file.
//
// Record fields: number2 the process id, data and filePath the image path (for
// a rundll32 process the DLL it runs), name the image's file name, value the
// command line, keyPath the owning account, clsid the memory use ("5.00MB").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "library/lib_file.h"
#include "online/cloud_query.h"
#include "talvor/talvor.h"

namespace talvor {

constexpr uint32_t kTaskGroup = 1;
extern const char kTaskGroupCode[];    // "100"
extern const char kTaskLibraryFile[];  // "LibTask.dat"
extern const char kTaskRepairEnd[];    // what ending a process does
extern const char kTaskRepairDelete[]; // what ending a dangerous process does

// Process ids up to this one belong to the system (idle, System) and are
// never listed or ended.
constexpr uint32_t kTaskSystemPidLimit = 20;

// The text after a path's last backslash (the whole text without one), as
// the process listings name a program by its file.
std::string FileNameOfPath(const std::string& path);

class CTaskModule : public CCloudQuery {
 public:
  CTaskModule() = default;
  ~CTaskModule() override;

  // Scans the processes, rates them, fills their detail lines and advice and
  // appends them to `items` in snapshot order.
  void Load(std::vector<HIJACK_INFO*>& items);
  // Ends the process of an item of group 1 (and deletes its file when it is
  // rated 4 or more). Items of other groups are not claimed. 1 when ended.
  int Remove(HIJACK_INFO* item, uint32_t* claimed);
  // "100 - <level> - Process: <name> [<description>] - <command line>\r\n".
  int WriteReportLine(const HIJACK_INFO* item, char* buffer, size_t size);
  // "O24 - PROCESS:name|file|version|size|md5|company|description|\r\n"
  // appended to *out.
  int WriteMachineLine(const HIJACK_INFO* item, std::string* out);

  // The cloud result belongs to the item when its digest is the one of the
  // item's "MD5值:" line (line 8).
  int MatchResult(HIJACK_INFO* item, const SMART_QUERY_RESULT& result) override;

  // Reloads "LibTask.dat" when it changed and rates `records`: every record
  // whose name equals a library record's name (any case) and, when that
  // record names a path, whose data is that path, takes its description and,
  // when it gives one, its level; later library records override earlier ones.
  void ApplyLibrary(const std::vector<HIJACK_INFO*>& records);

  // The memory use as the clsid field shows it: "%.2f" and Byte/KB/MB/GB.
  static std::string MemoryText(uint64_t bytes);
  // The DLL a rundll32 command line runs; false when it names none.
  static bool RundllTarget(const std::string& commandLine, std::string* dll);
  // A process Windows cannot live without (session manager, client/server
  // runtime, logon, service control manager, local security authority,
  // service host), judged by its image in the system folder, or by its name
  // when the image is unknown.
  static bool IsCriticalProcess(const std::string& name, const std::string& imagePath);

 private:
  void Scan();
  void ReadFileFacts();
  void TrustAndAdvice();

  std::vector<HIJACK_INFO*> m_records;
  CLibFile m_library;
};

}  // namespace talvor
