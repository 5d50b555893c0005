// The other autorun locations (item types 182 to 193, group 37 "O31"): twelve
// further places from which Windows loads programs or libraries, scanned once
// on first use and listed for the host and the two reports. They are never
// repaired: their records stay out of the engine's item list and carry the
// refusal advice.
//
// Each record's `kind` (1 to 12) names its place, and with it the code of its
// report lines: 1 "O71" Other Autoruns (subsystem and shell commands), 2 "O72"
// Folder Menu (folder column handlers), 3 "O73" Notify (Winlogon notification
// packages), 4 "O74" SODL (delay-loaded shell service objects), 5 "O75"
// SEApproved (approved shell extensions), 6 "O76" Directory Menu (folder
// context-menu handlers), 7 "O77" BootExecute, 8 "O78" Image Execution
// (image-file debuggers), 9 "O79" Cmd Processor (AutoRun), 10 "O80" BV
// Program (boot verification program), 11 "O81" LSA (security packages), 12
// "O82" Rdpwd (terminal-server startup programs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "talvor/talvor.h"

namespace talvor {

class CHijackItem;
class CTrustQuery;

constexpr uint32_t kAutorunGroup = 37;
constexpr uint32_t kAutorunFirstType = 182;
constexpr uint32_t kAutorunKindCount = 12;

class COtherAutorunScanner {
 public:
  COtherAutorunScanner();
  virtual ~COtherAutorunScanner();
  COtherAutorunScanner(const COtherAutorunScanner&) = delete;
  COtherAutorunScanner& operator=(const COtherAutorunScanner&) = delete;

  // Scans on the first call only; later calls keep what the first one found.
  void ScanOnce();
  // Forgets the scan, so that the next use scans again: the machine in use
  // was replaced (a Windows process never changes its machine).
  void Forget();
  // The kept record at `position` (scanning once first), or null past the end.
  HIJACK_INFO* At(uint32_t position);
  // The kept records (scanning once first), in scan order.
  const std::vector<HIJACK_INFO*>& Records();
  // The human report block: one line per kept record; 1 when at least one
  // line was written.
  int WriteAutorunReport(std::string* text);
  // The machine block of the upload: one line per kept record; 1 when at
  // least one line was written.
  int WriteAutorunMachineReport(std::string* text);

  // The human line of one record ("O31 - <level> - <label>: ..."), cut to
  // `size`; 0 when the record or buffer is absent, its group is not 37 or its
  // kind is not 1 to 12.
  static int WriteReportLine(const HIJACK_INFO* record, char* buffer, size_t size);
  // The machine line of one record ("O71 - Other Autoruns:...|\r\n" ...)
  // appended to *out; 0 when its group is not 37 or its kind is not 1 to 12.
  static int WriteMachineLine(const HIJACK_INFO* record, std::string* out);

 private:
  void Clear();
  void Scan();
  // Rates the finding, fills its record as its place's family does and
  // keeps it among the findings.
  void Keep(std::unique_ptr<CHijackItem> finding);

  void ScanSystemCommands();
  void ScanColumnHandlers();
  void ScanNotifyPackages();
  void ScanDelayLoadObjects();
  void ScanApprovedExtensions();
  void ScanDirectoryMenus();
  void ScanBootExecute();
  void ScanImageDebuggers();
  void ScanCommandProcessor();
  void ScanBootVerification();
  void ScanSecurityPackages();
  void ScanRdpwdPrograms();

  std::vector<std::unique_ptr<CHijackItem>> m_findings;
  std::vector<HIJACK_INFO*> m_records;  // owned
  uint32_t m_scanned = 0;
  CTrustQuery* m_trust = nullptr;  // during a scan only
};

}  // namespace talvor
