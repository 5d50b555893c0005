// Services (group 29, code "O23"): every Win32 service of the service
// control manager, the file it runs (ServiceDll before ImagePath), its rating
// (LibSrv.dat, cloud, trust), detail lines and advice; stop and, for a
// dangerous one, delete as repair.
//
// Two objects run the same scan: m_srv (CSrvModule) hands its records to the
// engine's item list; the service listing (CSrvList) keeps its records for
// the host's own service view (EngSrvList / EngSrvNext).
//
// Besides the record fields every item has, a service record carries facts
// of the service control manager in the module-defined fields:
//   kind     the service type (0x10 own process, 0x20 shared process ...)
//   number1  the start type (2 automatic, 3 on demand, 4 disabled ...)
//   number2  the process id while it runs, else 0
//   text2    the image path as configured (not expanded)
//   text3    the display name
//   text4    the run state at the scan ("running", "not running" ...)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "library/lib_file.h"
#include "online/cloud_query.h"
#include "talvor/talvor.h"

namespace talvor {

constexpr uint32_t kSrvGroup = 29;
extern const char kSrvGroupCode[];       // "O23"
extern const char kSrvLibraryFile[];     // "LibSrv.dat"
extern const char kSrvServicesKey[];     // "SYSTEM\\CurrentControlSet\\Services"
extern const char kSrvRepairStop[];      // what the repair of a dangerous service does
extern const char kSrvRepairPauseOnly[]; // what the repair of any other service does
extern const char kSrvDefaultService[];  // the listing's text for a stock service

// The scan shared by m_srv and the service listing.
class CSrvScan : public CCloudQuery {
 public:
  CSrvScan() = default;
  ~CSrvScan() override;

  // The cloud result belongs to the record when its digest is the one of
  // the record's "MD5值:" line (line 7).
  int MatchResult(HIJACK_INFO* item, const SMART_QUERY_RESULT& result) override;

  // Reloads "LibSrv.dat" when it changed and rates `records`: a record whose
  // name and file both equal a library record's (any case) takes its
  // description, and its level when the library gives one.
  void ApplyLibrary(const std::vector<HIJACK_INFO*>& records);

  const std::vector<HIJACK_INFO*>& Records() const { return m_records; }
  // The library cache of "LibSrv.dat" (shared with the server-level query,
  // engine/level_queries.h).
  CLibFile& Library() { return m_library; }

 protected:
  // Enumeration, library (unless cloud only), cloud and file facts with the
  // query mode `mode`; the records are in m_records afterwards.
  void Collect(uint32_t mode);
  // The trust pass and the level-dependent advice and repair texts;
  // `adviceLine` is 10 for m_srv and 8 for the listing.
  void TrustAndAdvice(int adviceLine, bool listing);
  void DropRecords();

  std::vector<HIJACK_INFO*> m_records;

 private:
  void Enumerate();
  void ReadFileFacts();

  CLibFile m_library;
};

class CSrvModule : public CSrvScan {
 public:
  // Scans the services and appends the findings to `items` (a service rated
  // 0 by the library, a stock one, is not listed).
  void Load(std::vector<HIJACK_INFO*>& items);
  // Stops the service of a group-29 record (the result), and deletes a
  // dangerous one (level above 3) with its key. Others are not claimed.
  int Remove(HIJACK_INFO* item, uint32_t* claimed);
  // "O23 - <level> - Service: <name> [<description>] - <data> - (<state>)\r\n",
  // coloured by run state when the report colour is on; 0 for other groups.
  int WriteReportLine(const HIJACK_INFO* item, char* buffer, size_t size);
  // "O23 - SERVICE:name|file|version|size|md5|company|description|\r\n"
  // appended to *out; 0 for other groups.
  int WriteMachineLine(const HIJACK_INFO* item, std::string* out);
};

// The host's service view: the same scan with ServiceQueryMode, kept here
// until the next List.
class CSrvList : public CSrvScan {
 public:
  // EngSrvList: drops the previous records and scans anew; 1.
  int List();
  // The record at `position`, or null past the end.
  HIJACK_INFO* At(uint32_t position) const {
    return position < m_records.size() ? m_records[position] : nullptr;
  }
};

// The file an ImagePath or ServiceDll text names: looked up on the search
// path (".exe" by default), an 8.3 name made long, leading blanks removed.
std::string ServiceFile(const std::string& text);
// An ImagePath text reduced to its file: options and quotes removed,
// "\\SystemRoot", "system32\\" and "\\??\\" forms resolved (cut to 259).
std::string ServiceImageFile(const std::string& imagePath);
// The run state of the service `name` as the report shows it ("running",
// "not running", ... or "error" when it cannot be asked); *running is set
// for a running one.
std::string ServiceStateText(const std::string& name, bool* running);
// The report's text of a current state (SERVICE_STOPPED ... SERVICE_PAUSED;
// "error" for any other).
const char* ServiceStateName(uint32_t state, bool* running);

}  // namespace talvor
