// The one thread that talks to the engine. The engine is single-threaded and
// not reentrant: every engine call of the server (scans, repairs, the report,
// the profiles) runs here, one after another. HTTP threads queue work and
// read the results: the last scan's items, the progress of the running scan.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "host_items.h"

namespace talvor_web {

using talvor_host::Json;

// One group as the engine names it (EngGetGroup), in UTF-8.
struct GroupName {
  uint32_t group = 0;
  std::string code;
  std::string description;
};

// What a scan looks at: the modules, whether disabled entries are listed,
// and the profile of an offline installation ("" for none).
struct ScanRequest {
  uint32_t modules = 0;  // 0: all
  bool listDisabled = false;
  bool extraBrowserScans = false;  // the browser settings' additional checks too
  bool browserShortcuts = false;   // the browser-shortcut scan instead of the modules
  std::string profile;
};

// A repair of the items that `refs` name.
struct RepairRequest {
  std::string action;  // fix, disable, enable or delete
  std::vector<std::string> refs;
  bool dryRun = false;
};

class EngineWorker {
 public:
  explicit EngineWorker(const talvor_cli::MachineOptions& machine);
  ~EngineWorker();
  EngineWorker(const EngineWorker&) = delete;
  EngineWorker& operator=(const EngineWorker&) = delete;

  // Claims the engine for one scan, repair or report; false while another
  // runs. Release happens when the claimed job ends.
  bool TryClaim();
  // Starts a scan on the worker (after TryClaim) and returns at once with
  // the scan's number, which the progress names in "last" when it ends.
  uint64_t StartScan(const ScanRequest& request);
  // Runs a repair or its dry run (after TryClaim) and waits for its answer.
  Json Repair(const RepairRequest& request);
  // Scans as `talvor report` does and composes the report (after TryClaim);
  // the answer tells whether it worked; the text is kept for ReportText.
  Json MakeReport();
  // The other autorun locations (after TryClaim). The engine looks at them
  // once per process, at the first listing, and keeps what it found.
  Json Autoruns();
  // A host listing (after TryClaim): services, processes, modules, drivers or
  // connections, the records as `talvor list NAME --json` prints them.
  Json Listing(const std::string& name);
  // The names Listing knows.
  static const std::vector<std::string>& ListingNames();
  // Asks the running scan to stop at the engine's next stop question.
  void RequestStop();

  // The last scan's items grouped in the order of the report, with the
  // scan's state.
  Json Items() const;
  // The machine, profiles, warnings and whether a job runs.
  Json State() const;
  // The progress of the running or last job; `sequence` grows with each
  // change, so a reader can wait for the next one.
  Json Progress(uint64_t* sequence) const;
  // Waits until the progress changes past `sequence` or `timeoutMs` passes.
  void WaitForProgress(uint64_t sequence, int timeoutMs) const;
  // The last report composed: GBK as the engine wrote it, or UTF-8; false
  // when none was made yet.
  bool ReportText(bool gbk, std::string* text) const;
  // The known profiles of an offline installation (empty for a described
  // machine).
  std::vector<std::string> Profiles() const;

  // The engine's host window callbacks (called on the worker thread).
  void OnProgressText(const std::string& utf8);
  void OnProgressPosition(int position);
  int ProgressPosition() const;
  bool StopAsked() const { return stop_.load(); }

 private:
  void Run();
  void Post(std::function<void()> job);
  void Release();
  void Notify();
  // Opens the machine for one job; false with the reason in `error`.
  bool Open(const std::string& profile, talvor_cli::OpenMode mode, std::string* error);
  // Scans the open machine with the host window installed; true when the
  // user stopped it.
  bool Scan(const ScanRequest& request);
  void ScanJob(const ScanRequest& request);
  Json RepairJob(const RepairRequest& request);
  Json ReportJob();
  Json AutorunsJob();
  Json ListingJob(const std::string& name);
  // Opens the machine for reading as the last scan's profile; false with
  // `result` telling why.
  bool OpenForListing(Json* result, std::string* profile);
  // Runs `job` on the worker as the claimed job named `name` and waits.
  Json RunClaimed(const std::string& name, std::function<Json()> job);
  // Keeps the engine's list as the current items.
  void KeepItems(const ScanRequest& request, bool stopped);
  void AddWarnings();

  talvor_cli::MachineOptions machine_;
  std::thread thread_;
  void* window_ = nullptr;  // the host window the engine's messages go to (worker thread)
  std::mutex queueMutex_;
  std::condition_variable queueReady_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;

  std::atomic<bool> claimed_{false};
  std::atomic<bool> stop_{false};

  mutable std::mutex stateMutex_;
  mutable std::condition_variable progressChanged_;
  uint64_t sequence_ = 1;
  std::string job_;          // "scan", "repair", "report" or "" when idle
  int position_ = 0;
  std::string progressText_;
  Json lastResult_;          // how the last job ended
  uint64_t scanNumber_ = 0;  // of the last scan started
  bool scanned_ = false;
  bool stopped_ = false;
  ScanRequest lastScan_;
  Json items_ = Json::array();
  std::vector<std::string> warnings_;
  std::vector<std::string> profiles_;
  std::vector<GroupName> groups_;  // read once by the worker
  std::string machineDir_;
  std::string openError_;
  std::string reportGbk_;
  bool reportMade_ = false;
};

// The engine's groups in its order; an engine call (the worker's).
std::vector<GroupName> EngineGroups();
// The group numbers in the order the engine's report lists them.
const std::vector<uint32_t>& ReportGroupOrder();
// The items (ItemJson objects) in groups: [{group, code, description,
// items: [...]}], groups in the report's order (then those of `names` the
// report does not list, then any other), items in list order.
Json GroupItems(const Json& items, const std::vector<GroupName>& names);
// The module mask of module names (run, services, plugins, processes,
// browser, special); false with the reason for an unknown name.
bool ModuleMask(const std::vector<std::string>& names, uint32_t* mask, std::string* error);

}  // namespace talvor_web
