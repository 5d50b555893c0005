/*
 * Runs the engine on one worker thread that takes jobs from a queue, and keeps their results for
 * other threads to read. A caller first wins TryClaim, then starts one job: StartScan returns at
 * once, while Repair and the RunClaimed jobs block until the answer is there. Both ways end in
 * Release, which frees the claim. While a job runs, the engine reports through HostProc, which
 * updates the progress fields and passes on a stop request. The results and progress are guarded
 * by stateMutex_, the queue by queueMutex_, and each change that watchers should see goes through
 * Notify.
 */
#include "engine_worker.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "host_engine_text.h"
#include "host_text.h"
#include "listings.h"
#include "talvor/talvor.h"

namespace talvor_web {
namespace {

using talvor_cli::OpenMode;

// The worker whose scan is running; the engine's host callback has no other
// way to reach it.
EngineWorker* g_worker = nullptr;

// Called by the engine in the middle of a scan. It takes stateMutex_ through the worker's methods,
// so no code may hold that mutex while it calls EngLoad.
intptr_t HostProc(void*, unsigned int msg, uintptr_t wparam, intptr_t lparam) {
  EngineWorker* worker = g_worker;
  if (!worker) return 0;
  switch (msg) {
    case TALVOR_MSG_PROGRESS_TEXT:
      // The engine's text is GBK and the page needs UTF-8; a null text becomes an empty one.
      worker->OnProgressText(talvor_host::GbkToUtf8(lparam ? reinterpret_cast<const char*>(lparam) : ""));
      return 0;
    case TALVOR_MSG_PROGRESS_SET:
      worker->OnProgressPosition(static_cast<int>(wparam));
      return 0;
    case TALVOR_MSG_PROGRESS_GET:
      return worker->ProgressPosition();
    case TALVOR_MSG_STOP_QUERY:
      return worker->StopAsked() ? TALVOR_ANSWER_STOP : 0;
    default:
      return 0;
  }
}

#if defined(_WIN32)
// The engine of the Windows build sends its messages to a window: a
// message-only window of the worker thread, which the engine runs on, so
// every message reaches HostProc at once, without a message loop.
LRESULT CALLBACK WorkerWindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == TALVOR_MSG_PROGRESS_TEXT || msg == TALVOR_MSG_PROGRESS_SET || msg == TALVOR_MSG_PROGRESS_GET ||
      msg == TALVOR_MSG_STOP_QUERY)
    return HostProc(hwnd, msg, wparam, lparam);
  return DefWindowProcA(hwnd, msg, wparam, lparam);
}

// Has to run on the worker thread: a window belongs to the thread that creates it, and only that
// thread can destroy it, as Run does at its end.
HWND MakeWorkerWindow() {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = WorkerWindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = "TalvorServeWorker";
  RegisterClassA(&windowClass);
  return CreateWindowExA(0, "TalvorServeWorker", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
}
#endif

bool IsAction(const std::string& action) {
  return action == "fix" || action == "disable" || action == "enable" || action == "delete";
}

// Whatever is not fix, disable or enable ends as a delete, so the action must have passed IsAction
// first, as RepairJob sees to. `browserShortcut` tells that the item came from the
// browser-shortcut scan, whose items have their own fix call.
int RepairItem(const std::string& action, bool browserShortcut, HIJACK_INFO* item) {
  if (action == "fix") return browserShortcut ? EngFixBrowser(item) : EngRemove(item);
  if (action == "disable") return EngDisable(item, 1);
  if (action == "enable") return EngEnable(item);
  return EngDelete(item);
}

// What a repair of `item` touches, for the page to show before it is done.
Json Change(const std::string& action, const Json& item) {
  Json change = Json::object();
  change["ref"] = item.value("ref", std::string());
  change["action"] = action;
  change["groupCode"] = item.value("groupCode", std::string());
  change["name"] = item.value("name", std::string());
  change["data"] = item.value("data", std::string());
  change["repairMethod"] = item.value("repairMethod", std::string());
  std::string key = item.value("root", std::string());
  const std::string path = item.value("keyPath", std::string());
  // The backslash is put in only between two non-empty parts: root "A" and path "B\C" give
  // "A\B\C", while a root or a path alone stands without a stray backslash.
  if (!path.empty()) key += (key.empty() ? "" : "\\") + path;
  change["key"] = key;
  change["value"] = item.value("value", std::string());
  change["filePath"] = item.value("filePath", std::string());
  return change;
}

constexpr uint32_t kAllSections = 7;  // header, versions, separators: what `talvor report` writes

// The needed size is not known beforehand, so the buffer doubles from 64 KiB up to and including
// 64 MiB, 11 tries at most. A refusal for whatever reason leads to the next size; false comes only
// after the largest one.
bool ComposeReport(std::string* gbk) {
  constexpr size_t kLimit = 64u << 20;
  for (size_t size = 64u << 10; size <= kLimit; size *= 2) {
    std::vector<char> buffer(size);
    if (EngGetReport2(kAllSections, buffer.data(), static_cast<uint32_t>(size))) {
      *gbk = buffer.data();
      return true;
    }
  }
  return false;
}

}  // namespace

const std::vector<uint32_t>& ReportGroupOrder() {
  static const std::vector<uint32_t> order = {1,  50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 2,  11, 12, 13, 14,
                                              15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 28, 31, 35, 29,
                                              30, 27, 32, 33, 34, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46};
  return order;
}

// EngGetGroup keeps its place in `index`, which starts at 0 and must be left alone between calls.
// Null strings become empty ones. The description is converted from GBK, the code is taken as it
// is.
std::vector<GroupName> EngineGroups() {
  std::vector<GroupName> groups;
  uint32_t index = 0, group = 0;
  const char* code = nullptr;
  const char* description = nullptr;
  while (EngGetGroup(&index, &group, &code, &description))
    groups.push_back({group, code ? code : "", talvor_host::GbkToUtf8(description ? description : "")});
  return groups;
}

// Sorts the items into groups: first the fixed report order, then groups that only the engine
// names, then those found only in items. Items keep their order inside a group.
Json GroupItems(const Json& items, const std::vector<GroupName>& groupNames) {
  std::map<uint32_t, std::pair<std::string, std::string>> names;
  std::vector<uint32_t> order = ReportGroupOrder();
  for (const GroupName& name : groupNames) {
    names[name.group] = {name.code, name.description};
    // Each number may enter `order` only once, or its group would be shown twice. A named group
    // 60, for example, is not in the fixed list and lands behind its last entry, 46.
    if (std::find(order.begin(), order.end(), name.group) == order.end()) order.push_back(name.group);
  }
  // Groups the engine names nowhere still get shown, after the others.
  for (const Json& item : items) {
    const uint32_t g = item.value("group", 0u);
    if (std::find(order.begin(), order.end(), g) == order.end()) order.push_back(g);
  }
  Json groups = Json::array();
  for (uint32_t g : order) {
    Json members = Json::array();
    for (const Json& item : items)
      if (item.value("group", 0u) == g) members.push_back(item);
    if (members.empty()) continue;
    Json entry = Json::object();
    entry["group"] = g;
    // A group the engine did not name takes its code from its first item and has an empty
    // description. `members` is not empty here, so members[0] exists.
    entry["code"] = names.count(g) ? names[g].first : members[0].value("groupCode", std::string());
    entry["description"] = names.count(g) ? names[g].second : std::string();
    entry["items"] = members;
    groups.push_back(entry);
  }
  return groups;
}

// Joins the named modules into one bit mask; a repeated name changes nothing and an empty list
// gives 0. On an unknown name `mask` already holds the bits of the names before it, so it is of
// use only when the result is true.
bool ModuleMask(const std::vector<std::string>& names, uint32_t* mask, std::string* error) {
  static const std::map<std::string, uint32_t> kModules = {
      {"run", TALVOR_MODULE_RUN},         {"services", TALVOR_MODULE_SERVICES}, {"plugins", TALVOR_MODULE_PLUGINS},
      {"processes", TALVOR_MODULE_PROCESSES}, {"browser", TALVOR_MODULE_BROWSER}, {"special", TALVOR_MODULE_SPECIAL}};
  *mask = 0;
  for (const std::string& name : names) {
    auto found = kModules.find(name);
    if (found == kModules.end()) {
      *error = "unknown module '" + name + "' (known: run, services, plugins, processes, browser, special)";
      return false;
    }
    *mask |= found->second;
  }
  return true;
}

EngineWorker::EngineWorker(const talvor_cli::MachineOptions& machine) : machine_(machine) {
  machineDir_ = machine_.machine;
  // With a parsed command-line option its count decides, so a default value in `machine` does not
  // pass for a choice. Without one, a non-empty `machine` counts as given. Otherwise
  // TALVOR_MACHINE is used if set and not empty, then the built-in default.
  const bool given = machine_.machineOption ? machine_.machineOption->count() > 0 : !machine_.machine.empty();
  if (!given) {
    const char* env = std::getenv("TALVOR_MACHINE");
    machineDir_ = env && *env ? env : TALVOR_DEFAULT_MACHINE;
  }
#if defined(_WIN32)
  machineDir_ = "this Windows system";
#endif
  // Started only after machineDir_ has its final value, because the thread's first job reads it
  // without a lock.
  thread_ = std::thread(&EngineWorker::Run, this);
  // The profiles of an offline installation (the page chooses one) and the
  // group names, read once.
  std::promise<void> listed;
  Post([this, &listed] {
    std::vector<std::string> profiles;
#if !defined(_WIN32)
    // The Windows build scans the live system, which has no profiles to choose.
    EngSetMachineOptions(TALVOR_MACHINE_READ_ONLY);
    EngSetMachine(machineDir_.c_str());
    profiles = talvor_host::Lines(talvor_host::EngineText(EngListProfiles));
#endif
    std::vector<GroupName> groups = EngineGroups();
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      profiles_ = profiles;
      groups_ = groups;
      // Until a scan has been kept, this profile is the one that repairs, reports and listings
      // open.
      if (!machine_.user.empty()) lastScan_.profile = machine_.user;
    }
    listed.set_value();
  });
  // The job holds a reference to the local `listed`, so the constructor must wait here. It also
  // means that the profiles and groups are filled in before the object can be used.
  listed.get_future().wait();
}

EngineWorker::~EngineWorker() {
  // A scan under way sees this at its next stop query and ends early, which keeps the join below
  // short.
  stop_ = true;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // Set under the queue's mutex, so that Run cannot check its wait condition, miss the change
    // and then sleep through the notification.
    quit_ = true;
  }
  queueReady_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void EngineWorker::Run() {
  g_worker = this;
#if defined(_WIN32)
  window_ = MakeWorkerWindow();
#else
  EngSetHostProc(&HostProc);
  window_ = this;  // opaque to the engine: its messages go to HostProc
#endif
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      queueReady_.wait(lock, [this] { return quit_ || !queue_.empty(); });
      // Quitting comes before queued work: jobs still in the queue are not run.
      if (quit_) break;
      // The job is moved out and the lock dropped before it runs, so other threads can post during
      // a long scan.
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
#if defined(_WIN32)
  DestroyWindow(static_cast<HWND>(window_));
#else
  EngSetHostProc(nullptr);
#endif
  g_worker = nullptr;
}

void EngineWorker::Post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.push_back(std::move(job));
  }
  queueReady_.notify_one();
}

// Of several threads that try at once, one gets true; the others get false and must not start a
// job. The claim lasts until Release.
bool EngineWorker::TryClaim() {
  bool expected = false;
  return claimed_.compare_exchange_strong(expected, true);
}

// job_ is cleared while the claim is still held. In the other order a new claimant could set its
// job name in between and have it wiped here, and the worker would look idle during its job.
void EngineWorker::Release() {
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    job_.clear();
  }
  claimed_ = false;
  Notify();
}

// The counter grows under the mutex that WaitForProgress waits with, so a change cannot slip in
// between a waiter's check and its sleep. The caller must not hold stateMutex_, which is not
// recursive.
void EngineWorker::Notify() {
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    ++sequence_;
  }
  progressChanged_.notify_all();
}

// Only leaves a wish: the scan ends when the engine next asks. Notify lets watchers show
// "stopping" at once. The flag stays set until the next job start clears it.
void EngineWorker::RequestStop() {
  stop_ = true;
  Notify();
}

void EngineWorker::OnProgressText(const std::string& utf8) {
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    progressText_ = utf8;
  }
  Notify();
}

void EngineWorker::OnProgressPosition(int position) {
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Keeps the position within 0 to 100: -5 becomes 0 and 130 becomes 100.
    position_ = position < 0 ? 0 : position > 100 ? 100 : position;
  }
  Notify();
}

int EngineWorker::ProgressPosition() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return position_;
}

// Opens the machine with the worker's own options but for one given profile. Jobs do this anew
// each time, since `mode` decides whether the machine may be changed and an earlier job may have
// left another profile open.
bool EngineWorker::Open(const std::string& profile, OpenMode mode, std::string* error) {
  talvor_cli::MachineOptions options = machine_;
  options.user = profile;
  options.allUsers = false;
#if !defined(_WIN32)
  // An empty profile must mean none chosen, so a TALVOR_USER from the environment is removed. It
  // stays removed for the rest of the process.
  if (profile.empty()) unsetenv("TALVOR_USER");
#endif
  bool usageError = false;
  if (talvor_cli::OpenMachine(options, mode, &usageError)) return true;
  const std::string reason = talvor_cli::MachineOpenError();
  *error = "cannot open the machine " + machineDir_ + (reason.empty() ? std::string() : ": " + reason);
  return false;
}

void EngineWorker::AddWarnings() {
#if defined(_WIN32)
  const std::vector<std::string> lines;  // the live system keeps no machine warnings
#else
  const std::vector<std::string> lines = talvor_host::Lines(talvor_host::EngineText(EngGetMachineWarnings));
#endif
  // The engine is asked before the lock is taken. Warnings pile up over the worker's life, with
  // each text kept once, so the same warning from a second scan does not show twice.
  std::lock_guard<std::mutex> lock(stateMutex_);
  for (const std::string& line : lines)
    if (std::find(warnings_.begin(), warnings_.end(), line) == warnings_.end()) warnings_.push_back(line);
}

// Scans the machine that Open has opened and returns true if the scan was stopped. The items stay
// in the engine, where CollectItems or EngGetReport2 fetches them. Call it without stateMutex_
// held, because the progress messages need it.
bool EngineWorker::Scan(const ScanRequest& request) {
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    position_ = 0;
    progressText_.clear();
  }
  Notify();
  EngSetLoadDisabled(request.listDisabled ? 1 : 0, request.extraBrowserScans ? 1 : 0);
  ENGLIB_FUNCS table{};
  table.size = ENGLIB_FUNCS_SIZE;
  // `size` has to be filled in before this call. A table without the entry is accepted, and the
  // colour mode is then left alone.
  if (EngLib_Init(&table) && table.EngSetColorMode) table.EngSetColorMode(0);
  // The browser-shortcut scan has no stages to stop between.
  const bool stopped = request.browserShortcuts ? (EngScanBrowser(), false) : EngLoad(window_, request.modules) != 0;
  AddWarnings();
  return stopped;
}

// Makes the engine's present items the list the page sees, and `request` the base of later
// repairs. The items of a stopped scan are kept too, marked by stopped_.
void EngineWorker::KeepItems(const ScanRequest& request, bool stopped) {
  Json items = Json::array();
  for (const talvor_host::Item& item : talvor_host::CollectItems(request.profile)) items.push_back(item.json);
  // Collecting is done before the lock. The list and its flags then change under one lock, so a
  // reader never gets new items with old flags.
  std::lock_guard<std::mutex> lock(stateMutex_);
  items_ = std::move(items);
  scanned_ = true;
  stopped_ = stopped;
  lastScan_ = request;
}

uint64_t EngineWorker::StartScan(const ScanRequest& request) {
  uint64_t number = 0;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    job_ = "scan";
    // Emptied so that a watcher does not take the previous job's result for this one's. The
    // returned number comes back as "number" in the result.
    lastResult_ = Json::object();
    number = ++scanNumber_;
  }
  // Cleared here and not in the job: a stop asked for while the job still waits in the queue would
  // otherwise be lost.
  stop_ = false;
  Notify();
  Post([this, request] { ScanJob(request); });
  return number;
}

void EngineWorker::ScanJob(const ScanRequest& request) {
  Json result = Json::object();
  std::string error;
  // If the machine cannot be opened, the items and settings of the last kept scan stay.
  if (!Open(request.profile, OpenMode::kScan, &error)) {
    result["ok"] = false;
    result["error"] = error;
  } else {
    const bool stopped = Scan(request);
    KeepItems(request, stopped);
    result["ok"] = true;
    result["stopped"] = stopped;
    // This lock ends with the else block; the next block locks the same mutex again and would hang
    // if it were still held.
    std::lock_guard<std::mutex> lock(stateMutex_);
    result["count"] = items_.size();
  }
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    result["job"] = "scan";
    result["number"] = scanNumber_;
    lastResult_ = result;
  }
  // Comes after lastResult_ is stored, so whoever sees the job ended also finds its result.
  Release();
}

// Blocks until the repair is done, which is why the job may hold references to `request` and
// `answer`. It must not be called from the worker thread, which would wait for itself. The full
// answer goes to the caller; watchers of the progress get only job and ok.
Json EngineWorker::Repair(const RepairRequest& request) {
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    job_ = "repair";
  }
  stop_ = false;
  Notify();
  std::promise<Json> answer;
  Post([this, &request, &answer] { answer.set_value(RepairJob(request)); });
  Json result = answer.get_future().get();
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    lastResult_ = Json{{"job", "repair"}, {"ok", result.value("ok", false)}};
  }
  Release();
  return result;
}

// Repairs in three steps: a fresh scan with the settings of the last one, the choice of items by
// their refs, and the repairs one by one. The fresh scan is needed because the page holds only
// refs, while the repair calls need the engine's own records.
Json EngineWorker::RepairJob(const RepairRequest& request) {
  Json result = Json::object();
  result["action"] = request.action;
  result["dryRun"] = request.dryRun;
  if (!IsAction(request.action)) {
    result["ok"] = false;
    result["error"] = "unknown action '" + request.action + "' (known: fix, disable, enable, delete)";
    return result;
  }
  ScanRequest scan;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    scan = lastScan_;
  }
  // Enabling and deleting act on disabled entries: they must be listed.
  ScanRequest repairScan = scan;
  if (request.action == "enable" || request.action == "delete") repairScan.listDisabled = true;
  std::string error;
  if (!Open(scan.profile, request.dryRun ? OpenMode::kDryRun : OpenMode::kRepair, &error)) {
    result["ok"] = false;
    result["error"] = error + "; nothing was changed";
    return result;
  }
  // A repair holds the machine's write lock from its open to the next one:
  // a repair that ends early lets go of it at once, so that other programs
  // can repair the machine.
  auto refuse = [&](const std::string& why) {
    result["ok"] = false;
    result["error"] = why + "; nothing was changed";
    std::string ignored;
    // Opening for a dry run replaces the repair open and so frees the write lock. A dry run never
    // took that lock, so it has nothing to free.
    if (!request.dryRun) Open(scan.profile, OpenMode::kDryRun, &ignored);
    return result;
  };
  // A stopped scan may lack some of the wanted items, so nothing is repaired from it.
  if (Scan(repairScan)) return refuse("the scan before the repair was stopped");
  const std::vector<talvor_host::Item> items = talvor_host::CollectItems(scan.profile);
  // These point into `items`, which must stay unchanged until the loop below is over.
  std::vector<const talvor_host::Item*> selected;
  if (!talvor_host::SelectByRefs(items, request.refs, request.action == "enable", &selected, &error))
    return refuse(error);
  Json changes = Json::array();
  bool failed = false;
  for (const talvor_host::Item* item : selected) {
    Json change = Change(request.action, item->json);
    if (request.dryRun) {
      change["status"] = "would be done";
    } else if (failed) {
      change["status"] = "not tried";
    } else if (RepairItem(request.action, scan.browserShortcuts, item->record)) {
      change["status"] = "done";
    } else {
      change["status"] = "failed";
      // The first failure ends the repairs but not the list: with three items and a failure at the
      // second, the states are "done", "failed" and "not tried", and `ok` is false. What was done
      // before is not taken back.
      failed = true;
    }
    changes.push_back(change);
  }
  result["changes"] = changes;
  result["ok"] = !failed;
  if (failed) result["error"] = "a repair failed; the items after it were not tried";
  AddWarnings();
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    result["warnings"] = warnings_;
  }
  if (request.dryRun) return result;
  // The list refreshes from a new scan (which also lets go of the machine's
  // write lock).
  if (Open(scan.profile, OpenMode::kScan, &error)) {
    const bool stopped = Scan(scan);
    KeepItems(scan, stopped);
  } else {
    result["rescanError"] = error;
  }
  return result;
}

// The blocking frame for reports and listings: sets the job name, runs `job` on the worker thread,
// keeps a short result for watchers and releases the claim. As with Repair, calling it from a job
// would hang.
Json EngineWorker::RunClaimed(const std::string& name, std::function<Json()> job) {
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    job_ = name;
  }
  stop_ = false;
  Notify();
  std::promise<Json> answer;
  Post([&job, &answer] { answer.set_value(job()); });
  Json result = answer.get_future().get();
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    lastResult_ = Json{{"job", name}, {"ok", result.value("ok", false)}};
  }
  Release();
  return result;
}

Json EngineWorker::MakeReport() { return RunClaimed("report", [this] { return ReportJob(); }); }

Json EngineWorker::Autoruns() { return RunClaimed("autoruns", [this] { return AutorunsJob(); }); }

// Opens the profile of the last kept scan for reading. On failure `result` is already filled in,
// so the caller returns it as it stands.
bool EngineWorker::OpenForListing(Json* result, std::string* profile) {
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    *profile = lastScan_.profile;
  }
  std::string error;
  if (Open(*profile, OpenMode::kScan, &error)) return true;
  (*result)["ok"] = false;
  (*result)["error"] = error;
  return false;
}

// A name added here needs its own branch in ListingJob, where a name that matches no branch gets
// the connections.
const std::vector<std::string>& EngineWorker::ListingNames() {
  static const std::vector<std::string> names = {"services", "processes", "modules", "drivers", "connections"};
  return names;
}

Json EngineWorker::Listing(const std::string& name) {
  return RunClaimed("listing", [this, name] { return ListingJob(name); });
}

Json EngineWorker::ListingJob(const std::string& name) {
  Json result = Json::object();
  std::string profile;
  if (!OpenForListing(&result, &profile)) return result;
  const talvor_cli::ListingResult listing = name == "services"    ? talvor_cli::ServiceListing()
                                            : name == "processes" ? talvor_cli::ProcessListing()
                                            : name == "modules"   ? talvor_cli::ModuleListing()
                                            : name == "drivers"   ? talvor_cli::DriverListing()
                                                                  : talvor_cli::ConnectionListing();
  AddWarnings();
  result["ok"] = listing.ok;
  if (!listing.ok) result["error"] = listing.error;
  result["name"] = name;
  result["records"] = listing.records;
  return result;
}

Json EngineWorker::AutorunsJob() {
  Json result = Json::object();
  std::string profile;
  if (!OpenForListing(&result, &profile)) return result;
  ENGLIB_FUNCS table{};
  table.size = ENGLIB_FUNCS_SIZE;
  if (!EngLib_Init(&table) || !table.EngAutorunNext) {
    result["ok"] = false;
    result["error"] = "the engine gave no function table";
    return result;
  }
  Json items = Json::array();
  // The engine's place in its list: it starts at 0 and is moved on by each call. The loop ends
  // when the call gives 0 or a null record. These items go only to the caller, not into items_.
  uint32_t position = 0;
  HIJACK_INFO* record = nullptr;
  while (table.EngAutorunNext(&position, &record) && record)
    items.push_back(talvor_host::ItemJson(*record, {}, profile));
  AddWarnings();
  result["ok"] = true;
  result["items"] = items;
  return result;
}

// Scans for itself and does not call KeepItems, so the page's list and the settings for the next
// repair stay as they were. A failure leaves the report made before in place.
Json EngineWorker::ReportJob() {
  Json result = Json::object();
  std::string profile;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    profile = lastScan_.profile;
  }
  std::string error;
  if (!Open(profile, OpenMode::kScan, &error)) {
    result["ok"] = false;
    result["error"] = error;
    return result;
  }
  // The report's own scan, as `talvor report` makes it: every module, no
  // disabled entries. A stopped scan gives no report: it would look complete.
  if (Scan(ScanRequest{})) {
    result["ok"] = false;
    result["error"] = "the scan was stopped: no report was made";
    return result;
  }
  std::string gbk;
  if (!ComposeReport(&gbk)) {
    result["ok"] = false;
    result["error"] = "the engine could not write the report";
    return result;
  }
  std::lock_guard<std::mutex> lock(stateMutex_);
  reportGbk_ = gbk;
  reportMade_ = true;
  result["ok"] = true;
  result["text"] = talvor_host::GbkToUtf8(gbk);
  return result;
}

// False until a first report has been made. The report is kept in GBK, as the engine wrote it, and
// converted on request.
bool EngineWorker::ReportText(bool gbk, std::string* text) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (!reportMade_) return false;
  *text = gbk ? reportGbk_ : talvor_host::GbkToUtf8(reportGbk_);
  return true;
}

std::vector<std::string> EngineWorker::Profiles() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return profiles_;
}

// Answers during a job too, with the list of the last kept scan and busy set. "count" covers all
// items, while "groups" leaves out empty groups.
Json EngineWorker::Items() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  Json answer = Json::object();
  answer["scanned"] = scanned_;
  answer["stopped"] = stopped_;
  answer["busy"] = !job_.empty();
  answer["count"] = items_.size();
  answer["groups"] = GroupItems(items_, groups_);
  return answer;
}

Json EngineWorker::State() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  Json answer = Json::object();
  answer["machine"] = machineDir_;
  answer["profiles"] = profiles_;
  answer["profile"] = lastScan_.profile;
  answer["warnings"] = warnings_;
  answer["busy"] = !job_.empty();
  answer["job"] = job_;
  answer["scanned"] = scanned_;
  return answer;
}

Json EngineWorker::Progress(uint64_t* sequence) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  // Read under the same lock as the answer, so a change made after this answer has a higher number
  // and ends the next WaitForProgress.
  if (sequence) *sequence = sequence_;
  Json answer = Json::object();
  answer["running"] = !job_.empty();
  answer["job"] = job_;
  answer["position"] = position_;
  answer["text"] = progressText_;
  // stop_ stays set after a stopped job has ended, so it counts only while a job is named.
  answer["stopping"] = stop_.load() && !job_.empty();
  answer["last"] = lastResult_.is_null() ? Json::object() : lastResult_;
  return answer;
}

// Returns at once if something changed since `sequence` was read: with 7 in hand and the counter
// at 8 there is no wait. It also returns after the timeout and does not tell which it was, so the
// caller asks Progress again.
void EngineWorker::WaitForProgress(uint64_t sequence, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(stateMutex_);
  progressChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return sequence_ != sequence; });
}

}  // namespace talvor_web
