/*
 * Wraps a machine's platform interfaces so that reads pass through while changes are stopped
 * whenever a shared gate is closed. MakeReadOnly keeps the gate closed for good, while
 * KeepScansFromWriting closes it only between SetScanning(true) and the matching
 * SetScanning(false). GuardedPlatform owns the wrapped machine and the one Gate, and its wrappers
 * hold references into both. A changing call words its own warning, asks the gate, and reaches the
 * machine only if the gate answers success. The registry, service and process wrappers also
 * remember the handles they give out, so that a later refusal can say what it was about.
 */
#include "platform/machine/read_only_platform.h"

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/machine/machine_platform.h"
#include "platform/machine/machine_warnings.h"

namespace talvor::machine {
namespace {

using platform::KeyHandle;

// kReadOnly refuses at all times; kScans refuses changes only while at least one scan is running,
// and also answers no to AllowScanChange outside a scan.
enum class GuardKind { kReadOnly, kScans };

// When the guard refuses, and what it says about it.
class Gate {
 public:
  explicit Gate(GuardKind kind) : m_kind(kind) {}

  // Evaluated afresh on each call, so the answer can change between two calls on the same handle
  // when a scan starts or ends.
  bool Refusing() const { return m_kind == GuardKind::kReadOnly || m_scanDepth > 0; }
  bool GuardsScans() const { return m_kind == GuardKind::kScans; }
  // Scans may nest: true, true, false leaves a depth of 1 and the gate still closed. A surplus
  // false at depth 0 is ignored, because a negative depth would swallow the next scan's start.
  void SetScanning(bool scanning) {
    if (scanning) ++m_scanDepth;
    else if (m_scanDepth > 0) --m_scanDepth;
  }

  // One warning for the refused change `what` (engine text).
  void Refuse(const std::string& what) const {
    // The engine's text is GBK while the warning around it is put together as UTF-8, so the text
    // is converted before the two are joined.
    const std::string change = platform::GbkToUtf8(what);
    if (m_kind == GuardKind::kReadOnly)
      AddMachineWarning("the machine was opened read-only: " + change + " was refused");
    else
      AddMachineWarning("scan-time changes skipped on an offline installation (" + change +
                        "); pass --allow-scan-changes to make them");
  }

  // Refuses `what` when the guard is closed: kErrorWriteProtect, else success.
  long Check(const std::string& what) const {
    // An open gate stays silent; only a refusal adds a warning. Callers test the result as a
    // condition, so they depend on success being zero and the write-protect code being nonzero.
    if (!Refusing()) return platform::kErrorSuccess;
    Refuse(what);
    return platform::kErrorWriteProtect;
  }

 private:
  GuardKind m_kind;
  // Number of scans now running. It is counted for both kinds, but decides the answer only for
  // kScans.
  int m_scanDepth = 0;
};

// A path in the engine's own folder: the host folder beside the machine,
// which holds the library files and the repair log, not the machine's data.
bool InEngineFolder(const std::string& path) {
  std::string p = path;
  // Both slashes are accepted. Replacing byte by byte cannot damage a GBK double-byte character,
  // since '/' (0x2F) lies below the range of its second bytes.
  for (char& c : p)
    if (c == '/') c = '\\';
  const std::string root = kEngineMountRoot;
  if (p.size() < root.size()) return false;
  // The prefix is compared without regard to ASCII case. The cast matters: bytes above 0x7F may be
  // negative as char, and std::tolower is undefined for those.
  for (size_t i = 0; i < root.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(p[i])) != std::tolower(static_cast<unsigned char>(root[i])))
      return false;
  // The match has to end at a component boundary. With a root of R:\eng, the path R:\engine\a
  // shares the prefix but is a different folder and is turned down here.
  if (p.size() > root.size() && p[root.size()] != '\\') return false;
  // A component of dots (and the blanks Windows drops behind them), such as
  // "..", could lead out of the folder: such a path counts as the machine's.
  for (size_t start = root.size() + 1; start < p.size();) {
    // Walks the components behind the root. For root\lib\..\x the parts are "lib", which passes,
    // and "..", which makes the answer false; x is never reached. A name such as "a.." passes
    // because it holds another character, and empty parts from doubled backslashes are skipped.
    size_t end = p.find('\\', start);
    if (end == std::string::npos) end = p.size();
    const std::string part = p.substr(start, end - start);
    if (!part.empty() && part.find_first_not_of(". ") == std::string::npos) return false;
    start = end + 1;
  }
  // The root itself, with or without a trailing backslash, also ends up here, as the loop then has
  // nothing to look at.
  return true;
}

// Short name of a predefined root, or null for any other handle. PathOf and Remember use the null
// to tell opened keys from roots.
const char* RootName(KeyHandle key) {
  switch (key) {
    case platform::kHkeyClassesRoot: return "HKCR";
    case platform::kHkeyCurrentUser: return "HKCU";
    case platform::kHkeyLocalMachine: return "HKLM";
    case platform::kHkeyUsers: return "HKU";
    case platform::kHkeyCurrentConfig: return "HKCC";
    default: return nullptr;
  }
}

// Guards the registry. Queries go straight to the machine; creating, setting, deleting and
// granting ask the gate first. Two pieces of state are kept: the full path of each key opened
// through this object, used for warnings only, and a stack saying which open batches the machine
// knows about.
class GuardedRegistry : public platform::IRegistry {
 public:
  GuardedRegistry(platform::IRegistry& inner, const Gate& gate) : m_inner(inner), m_gate(gate) {}

  long OpenKey(KeyHandle parent, const std::string& subkey, uint32_t access, KeyHandle* out) override {
    // Opening is forwarded with the access the caller asked for, even while the gate is closed. A
    // handle opened for writing is still harmless to the machine then, because SetValue and
    // DeleteValue ask the gate themselves.
    const long rc = m_inner.OpenKey(parent, subkey, access, out);
    if (rc == platform::kErrorSuccess) Remember(*out, parent, subkey);
    return rc;
  }
  long CreateKey(KeyHandle parent, const std::string& subkey, KeyHandle* out, bool* created) override {
    // While the gate is closed, creation is tried as a plain open with read access. If that fails
    // for whatever reason, the call counts as a real creation: it is refused with a warning, and
    // the open's own error code is not passed on.
    if (m_gate.Refusing()) {
      // A key that is already there is only opened: nothing changes.
      if (m_inner.OpenKey(parent, subkey, platform::kKeyRead, out) == platform::kErrorSuccess) {
        Remember(*out, parent, subkey);
        // The caller may pass null for `created`; otherwise it must learn that the key was there
        // before.
        if (created) *created = false;
        return platform::kErrorSuccess;
      }
      return m_gate.Check("creating the key " + PathOf(parent, subkey));
    }
    const long rc = m_inner.CreateKey(parent, subkey, out, created);
    if (rc == platform::kErrorSuccess) Remember(*out, parent, subkey);
    return rc;
  }
  void CloseKey(KeyHandle key) override {
    // The path is dropped along with the handle, so the map holds open keys only and a handle
    // value used again later does not carry an old name.
    m_paths.erase(key);
    m_inner.CloseKey(key);
  }
  long EnumKey(KeyHandle key, uint32_t index, std::string* name) override {
    return m_inner.EnumKey(key, index, name);
  }
  long EnumValue(KeyHandle key, uint32_t index, std::string* name, uint32_t* type,
                 std::string* data) override {
    return m_inner.EnumValue(key, index, name, type, data);
  }
  long QueryValue(KeyHandle key, const std::string& name, uint32_t* type, std::string* data) override {
    return m_inner.QueryValue(key, name, type, data);
  }
  long SetValue(KeyHandle key, const std::string& name, uint32_t type, const std::string& data) override {
    // The warning text is built before the gate is asked, so PathOf runs on each call, even when
    // the change goes through. The empty subkey makes it return the key's own path.
    if (const long rc = m_gate.Check("setting the value [" + name + "] of " + PathOf(key, std::string())))
      return rc;
    return m_inner.SetValue(key, name, type, data);
  }
  long DeleteValue(KeyHandle key, const std::string& name) override {
    if (const long rc = m_gate.Check("deleting the value [" + name + "] of " + PathOf(key, std::string())))
      return rc;
    return m_inner.DeleteValue(key, name);
  }
  long DeleteKeyTree(KeyHandle parent, const std::string& subkey) override {
    if (const long rc = m_gate.Check("deleting the key " + PathOf(parent, subkey))) return rc;
    return m_inner.DeleteKeyTree(parent, subkey);
  }
  int GrantAccess(platform::RootKey root, const std::string& path) override {
    // A refused grant is reported as 0, not as the write-protect code, because this method does
    // not return an error code.
    if (m_gate.Check("granting access to the key " + PathOf(root, path))) return 0;
    return m_inner.GrantAccess(root, path);
  }
  long QueryKeyLastWrite(KeyHandle key, uint64_t* fileTime) override {
    return m_inner.QueryKeyLastWrite(key, fileTime);
  }
  long QueryKeyHiveFile(KeyHandle key, std::string* hostPath) override {
    return m_inner.QueryKeyHiveFile(key, hostPath);
  }
  // A batch opened while the guard refuses holds no change: it is not handed
  // on, so the machine takes no write lock and writes nothing for it.
  void BeginBatch() override {
    const bool forward = !m_gate.Refusing();
    // The decision is stored per batch since the gate may move before the commit. Example: a batch
    // begun outside a scan pushes true, and one begun inside a scan pushes false. The inner commit
    // pops false and does nothing; the outer one pops true and is forwarded, even if the scan is
    // still running.
    m_batches.push_back(forward);
    if (forward) m_inner.BeginBatch();
  }
  long CommitBatch() override {
    // A commit without an open batch succeeds and does not reach the machine.
    if (m_batches.empty()) return platform::kErrorSuccess;
    const bool forwarded = m_batches.back();
    m_batches.pop_back();
    // A batch that was not handed on still commits with success: the changes tried in it were
    // refused one by one, each with its own result.
    return forwarded ? m_inner.CommitBatch() : platform::kErrorSuccess;
  }
  void AbortBatch() override {
    // An abort ends all open batches at once, whatever their depth. The machine gets a single
    // AbortBatch, and only if at least one of them had been handed on; otherwise it would be told
    // to abort a batch it never saw begin.
    bool forwarded = false;
    for (bool b : m_batches) forwarded = forwarded || b;
    m_batches.clear();
    if (forwarded) m_inner.AbortBatch();
  }

 private:
  // The full name of `subkey` below `key`, for the warnings.
  std::string PathOf(KeyHandle key, const std::string& subkey) const {
    std::string base;
    if (const char* root = RootName(key)) {
      base = root;
    } else {
      // A key that was not opened through this object has no entry and is called "a key", so a
      // warning can still be worded.
      auto it = m_paths.find(key);
      base = it == m_paths.end() ? std::string("a key") : it->second;
    }
    return subkey.empty() ? base : base + "\\" + subkey;
  }
  void Remember(KeyHandle key, KeyHandle parent, const std::string& subkey) {
    // The whole path is stored, not a link to the parent, so it stays right after the parent is
    // closed. Opening "Software" below HKLM stores HKLM\Software; opening "Run" below that stores
    // HKLM\Software\Run. Root handles are left out because RootName already names them. Assigning
    // replaces what an earlier use of the same handle value left.
    if (!RootName(key)) m_paths[key] = PathOf(parent, subkey);
  }

  platform::IRegistry& m_inner;
  const Gate& m_gate;
  std::map<KeyHandle, std::string> m_paths;
  // One entry per open batch: whether it was handed on to the machine.
  std::vector<bool> m_batches;
};

// Guards the file system by path: a change inside the engine's own folder is allowed even while
// the gate is closed, and any other change goes to the gate. Reads, searches and name conversions
// are forwarded unchecked.
class GuardedFiles : public platform::IFileSystem {
 public:
  GuardedFiles(platform::IFileSystem& inner, const Gate& gate) : m_inner(inner), m_gate(gate) {}

  long GetInfo(const std::string& path, platform::FileInfo* info) override { return m_inner.GetInfo(path, info); }
  long SetAttributes(const std::string& path, uint32_t attributes) override {
    if (const long rc = Check(path, "changing the attributes of " + path)) return rc;
    return m_inner.SetAttributes(path, attributes);
  }
  long ReadFile(const std::string& path, std::string* bytes) override { return m_inner.ReadFile(path, bytes); }
  long OpenForReading(const std::string& path, std::unique_ptr<platform::IFileReader>* reader) override {
    return m_inner.OpenForReading(path, reader);
  }
  bool SameFile(const std::string& a, const std::string& b) override { return m_inner.SameFile(a, b); }
  long WriteFile(const std::string& path, const std::string& bytes, platform::WriteMode mode) override {
    if (const long rc = Check(path, "writing " + path)) return rc;
    return m_inner.WriteFile(path, bytes, mode);
  }
  long CopyFile(const std::string& from, const std::string& to, bool failIfExists) override {
    // Only the target changes.
    if (const long rc = Check(to, "copying " + from + " to " + to)) return rc;
    return m_inner.CopyFile(from, to, failIfExists);
  }
  long DeleteFile(const std::string& path) override {
    if (const long rc = Check(path, "deleting " + path)) return rc;
    return m_inner.DeleteFile(path);
  }
  long MoveFile(const std::string& from, const std::string& to, bool replaceExisting) override {
    // A move changes both ends, yet one check is enough. If the source is the engine's, the target
    // decides; if the source is the machine's, removing it is already a change, wherever it goes.
    // So only a move with both ends in the engine's folder gets past a closed gate.
    if (const long rc = Check(InEngineFolder(from) ? to : from, "moving " + from + " to " + to)) return rc;
    return m_inner.MoveFile(from, to, replaceExisting);
  }
  long MoveFileAtBoot(const std::string& from, const std::string& to, bool replaceExisting) override {
    // Recorded in the machine's registry whatever the paths: always the machine's.
    const std::string what = to.empty() ? "deleting " + from + " at the next boot"
                                        : "moving " + from + " to " + to + " at the next boot";
    if (const long rc = m_gate.Check(what)) return rc;
    return m_inner.MoveFileAtBoot(from, to, replaceExisting);
  }
  long CreateDirectory(const std::string& path) override {
    // Making a folder that exists changes nothing, so a closed gate answers as the system would,
    // with "already exists" and no warning. Callers that create folders just to be sure of them
    // thus see their usual result. The engine's own folder skips this, since creation is allowed
    // there.
    if (m_gate.Refusing() && !InEngineFolder(path)) {
      platform::FileInfo info;
      if (m_inner.GetInfo(path, &info) == platform::kErrorSuccess) return platform::kErrorAlreadyExists;
    }
    if (const long rc = Check(path, "creating the folder " + path)) return rc;
    return m_inner.CreateDirectory(path);
  }
  long RemoveDirectory(const std::string& path) override {
    if (const long rc = Check(path, "removing the folder " + path)) return rc;
    return m_inner.RemoveDirectory(path);
  }
  long FindFiles(const std::string& pattern, std::vector<platform::FindEntry>* entries) override {
    return m_inner.FindFiles(pattern, entries);
  }
  bool SearchPath(const std::string& name, const std::string& extension, std::string* found) override {
    return m_inner.SearchPath(name, extension, found);
  }
  long GetShortPathName(const std::string& path, std::string* out) override {
    return m_inner.GetShortPathName(path, out);
  }
  long GetLongPathName(const std::string& path, std::string* out) override {
    return m_inner.GetLongPathName(path, out);
  }
  uint32_t GetDriveType(const std::string& root) override { return m_inner.GetDriveType(root); }
  int GrantAccess(const std::string& path) override {
    // As with registry keys, a refused grant comes back as 0.
    if (Check(path, "granting access to " + path)) return 0;
    return m_inner.GrantAccess(path);
  }

 private:
  // `changed` is the path whose content or existence would be altered, and `what` is the wording
  // for the warning. The gate is not asked at all for engine paths, so they cause no warning
  // either.
  long Check(const std::string& changed, const std::string& what) const {
    return InEngineFolder(changed) ? platform::kErrorSuccess : m_gate.Check(what);
  }

  platform::IFileSystem& m_inner;
  const Gate& m_gate;
};

// Guards the two system calls here that can alter the machine: GetSpecialFolder, which may create
// the folder it is asked for, and RunHidden. The others are passed on as they are.
class GuardedSystemInfo : public platform::ISystemInfo {
 public:
  GuardedSystemInfo(platform::ISystemInfo& inner, platform::IFileSystem& files, const Gate& gate)
      : m_inner(inner), m_files(files), m_gate(gate) {}

  platform::OsVersion GetVersion() override { return m_inner.GetVersion(); }
  std::string GetUserName() override { return m_inner.GetUserName(); }
  std::string GetComputerName() override { return m_inner.GetComputerName(); }
  std::string ExpandEnvironmentStrings(const std::string& text) override {
    return m_inner.ExpandEnvironmentStrings(text);
  }
  bool GetEnvironmentVariable(const std::string& name, std::string* value) override {
    return m_inner.GetEnvironmentVariable(name, value);
  }
  platform::MemoryStatus GetMemoryStatus() override { return m_inner.GetMemoryStatus(); }
  platform::SystemTime GetLocalTime() override { return m_inner.GetLocalTime(); }
  platform::SystemTime GetSystemTime() override { return m_inner.GetSystemTime(); }
  uint32_t GetTickCount() override { return m_inner.GetTickCount(); }
  uint32_t GetAnsiCodePage() override { return m_inner.GetAnsiCodePage(); }
  std::string GetWindowsDirectory() override { return m_inner.GetWindowsDirectory(); }
  std::string GetSystemDirectory() override { return m_inner.GetSystemDirectory(); }
  std::string GetTempPath() override { return m_inner.GetTempPath(); }
  std::string GetCurrentDirectory() override { return m_inner.GetCurrentDirectory(); }
  std::string GetHostExecutablePath() override { return m_inner.GetHostExecutablePath(); }
  std::string GetEngineFolder() override { return m_inner.GetEngineFolder(); }
  bool GetSpecialFolder(uint32_t csidl, bool create, std::string* path) override {
    constexpr uint32_t kCreateFlag = 0x8000;  // CSIDL_FLAG_CREATE
    // Creation can be requested in two ways, by the argument or by a flag inside the folder
    // number. They are merged here, so that the check below catches both.
    if (csidl & kCreateFlag) create = true;
    if (!m_gate.Refusing()) return m_inner.GetSpecialFolder(csidl, create, path);
    std::string found;
    // The flag has to be cleared as well as passing false, or the machine could still create the
    // folder: 0x801A is looked up as 0x001A. The result goes into a local, so `*path` is left
    // untouched when a refusal follows.
    if (!m_inner.GetSpecialFolder(csidl & ~kCreateFlag, false, &found)) return false;
    if (create) {
      // A folder that is there needs no change; a missing one cannot be made.
      platform::FileInfo info;
      if (m_files.GetInfo(found, &info) != platform::kErrorSuccess) {
        // Refuse is called directly because the gate is already known to be closed; Check would
        // only ask again.
        m_gate.Refuse("creating the folder " + found);
        return false;
      }
    }
    *path = found;
    return true;
  }
  int EnableDebugPrivilege() override { return m_inner.EnableDebugPrivilege(); }
  bool LoadStringResource(uint32_t id, std::string* text) override {
    return m_inner.LoadStringResource(id, text);
  }
  bool GetCurrentProfile(platform::ProfileInfo* profile) override {
    return m_inner.GetCurrentProfile(profile);
  }
  long EnumWinsockProviders(std::vector<platform::WinsockProvider>* providers) override {
    return m_inner.EnumWinsockProviders(providers);
  }
  void OutputDebugString(const std::string& text) override { m_inner.OutputDebugString(text); }
  bool RunHidden(const std::string& commandLine, uint32_t timeoutMs) override {
    // A command may change anything on the machine.
    if (m_gate.Check("running " + commandLine)) return false;
    return m_inner.RunHidden(commandLine, timeoutMs);
  }

 private:
  platform::ISystemInfo& m_inner;
  // The machine's own file system, not the guarded one. It is used only to see whether a special
  // folder exists.
  platform::IFileSystem& m_files;
  const Gate& m_gate;
};

// Guards shortcuts. Saving follows the same path rule as files, so a shortcut in the engine's own
// folder can be written while the gate is closed.
class GuardedShellLinks : public platform::IShellLinks {
 public:
  GuardedShellLinks(platform::IShellLinks& inner, const Gate& gate) : m_inner(inner), m_gate(gate) {}
  bool Load(const std::string& path, platform::ShellLink* link) override { return m_inner.Load(path, link); }
  bool Resolve(const std::string& path, platform::ShellLink* link) override {
    return m_inner.Resolve(path, link);
  }
  bool Save(const std::string& path, const platform::ShellLink& link) override {
    if (!InEngineFolder(path) && m_gate.Check("saving the shortcut " + path)) return false;
    return m_inner.Save(path, link);
  }

 private:
  platform::IShellLinks& m_inner;
  const Gate& m_gate;
};

// Stopping and deleting a service change the machine; everything else only reads.
class GuardedServices : public platform::IServices {
 public:
  GuardedServices(platform::IServices& inner, const Gate& gate) : m_inner(inner), m_gate(gate) {}

  long OpenManager(uint32_t access, platform::ScHandle* out) override {
    return m_inner.OpenManager(access, out);
  }
  long OpenService(platform::ScHandle manager, const std::string& name, uint32_t access,
                   platform::ScHandle* out) override {
    const long rc = m_inner.OpenService(manager, name, access, out);
    // Only handles from a successful open are recorded. Manager handles never are, so CloseHandle
    // may erase a handle that has no entry, which does nothing.
    if (rc == platform::kErrorSuccess) m_names[*out] = name;
    return rc;
  }
  void CloseHandle(platform::ScHandle handle) override {
    m_names.erase(handle);
    m_inner.CloseHandle(handle);
  }
  long EnumServices(platform::ScHandle manager, uint32_t serviceType, uint32_t serviceState,
                    std::vector<platform::ServiceEntry>* entries) override {
    return m_inner.EnumServices(manager, serviceType, serviceState, entries);
  }
  long QueryStatus(platform::ScHandle service, platform::ServiceStatus* status) override {
    return m_inner.QueryStatus(service, status);
  }
  long QueryConfig(platform::ScHandle service, platform::ServiceConfig* config) override {
    return m_inner.QueryConfig(service, config);
  }
  // The control code plays no part in the decision: a closed gate refuses the call whatever the
  // code, and `*status` is then not filled in.
  long Control(platform::ScHandle service, uint32_t control, platform::ServiceStatus* status) override {
    if (const long rc = m_gate.Check("stopping the service " + NameOf(service))) return rc;
    return m_inner.Control(service, control, status);
  }
  long DeleteService(platform::ScHandle service) override {
    if (const long rc = m_gate.Check("deleting the service " + NameOf(service))) return rc;
    return m_inner.DeleteService(service);
  }

 private:
  // Falls back to "(unknown)" for a handle that was not opened through this object, so that
  // wording a warning cannot fail.
  std::string NameOf(platform::ScHandle service) const {
    auto it = m_names.find(service);
    return it == m_names.end() ? std::string("(unknown)") : it->second;
  }

  platform::IServices& m_inner;
  const Gate& m_gate;
  std::map<platform::ScHandle, std::string> m_names;
};

// Processes: looking is free; ending one is a change to the machine.
class GuardedProcesses : public platform::IProcesses {
 public:
  GuardedProcesses(platform::IProcesses& inner, const Gate& gate) : m_inner(inner), m_gate(gate) {}
  bool Snapshot(std::vector<platform::ProcessEntry>* entries) override { return m_inner.Snapshot(entries); }
  bool EnumProcessIds(std::vector<uint32_t>* ids, size_t limit) override {
    return m_inner.EnumProcessIds(ids, limit);
  }
  platform::ProcessHandle Open(uint32_t pid, uint32_t access) override {
    const platform::ProcessHandle handle = m_inner.Open(pid, access);
    // A null handle means the open failed and is not recorded. The process id is kept because
    // Terminate is given only the handle, and the warning needs something a reader can recognise.
    if (handle) m_pids[handle] = pid;
    return handle;
  }
  void Close(platform::ProcessHandle process) override {
    m_pids.erase(process);
    m_inner.Close(process);
  }
  bool ModuleFileName(platform::ProcessHandle p, std::string* path) override {
    return m_inner.ModuleFileName(p, path);
  }
  bool FullImageName(platform::ProcessHandle p, std::string* path) override {
    return m_inner.FullImageName(p, path);
  }
  bool CommandLine(platform::ProcessHandle p, std::string* text) override { return m_inner.CommandLine(p, text); }
  bool Owner(platform::ProcessHandle p, std::string* account) override { return m_inner.Owner(p, account); }
  bool WorkingSet(platform::ProcessHandle p, uint64_t* bytes) override { return m_inner.WorkingSet(p, bytes); }
  bool Modules(platform::ProcessHandle p, std::vector<std::string>* paths, size_t limit) override {
    return m_inner.Modules(p, paths, limit);
  }
  bool Terminate(platform::ProcessHandle process, uint32_t exitCode) override {
    auto pid = m_pids.find(process);
    // A handle without an entry is reported as process 0. The lookup serves the warning only;
    // whether the process may be ended depends on the gate alone.
    if (m_gate.Check("ending the process " + std::to_string(pid == m_pids.end() ? 0 : pid->second)))
      return false;
    return m_inner.Terminate(process, exitCode);
  }
  uint32_t CurrentProcessId() override { return m_inner.CurrentProcessId(); }
  bool Drivers(std::vector<platform::DriverEntry>* drivers) override { return m_inner.Drivers(drivers); }
  // Which files a thread reads changes nothing on the machine.
  bool DisableFileRedirection(uintptr_t* previous) override { return m_inner.DisableFileRedirection(previous); }
  void RevertFileRedirection(uintptr_t previous) override { m_inner.RevertFileRedirection(previous); }

 private:
  platform::IProcesses& m_inner;
  const Gate& m_gate;
  std::map<platform::ProcessHandle, uint32_t> m_pids;
};

// Puts the guarded interfaces together behind one IPlatform. Versions, Helpers, HostWindow,
// Network and UrlHistory return the machine's own objects, so calls on those do not pass the gate;
// a changing method that should obey it needs a wrapper like the others.
class GuardedPlatform : public platform::IPlatform {
 public:
  // `inner` must not be null, since the initialisers call it at once to fetch the interfaces. The
  // wrappers keep references to what it returns, so those objects must live as long as the machine
  // does.
  GuardedPlatform(std::unique_ptr<platform::IPlatform> inner, GuardKind kind)
      : m_inner(std::move(inner)),
        m_gate(kind),
        m_registry(m_inner->Registry(), m_gate),
        m_files(m_inner->Files(), m_gate),
        m_system(m_inner->System(), m_inner->Files(), m_gate),
        m_links(m_inner->ShellLinks(), m_gate),
        m_services(m_inner->Services(), m_gate),
        m_processes(m_inner->Processes(), m_gate) {}

  platform::IRegistry& Registry() override { return m_registry; }
  platform::IFileSystem& Files() override { return m_files; }
  platform::ISystemInfo& System() override { return m_system; }
  platform::IVersionInfo& Versions() override { return m_inner->Versions(); }
  platform::IShellLinks& ShellLinks() override { return m_links; }
  platform::IHelperLibraries& Helpers() override { return m_inner->Helpers(); }
  platform::IHostWindow& HostWindow() override { return m_inner->HostWindow(); }
  platform::IServices& Services() override { return m_services; }
  platform::IProcesses& Processes() override { return m_processes; }
  platform::INetwork& Network() override { return m_inner->Network(); }
  platform::IUrlHistory& UrlHistory() override { return m_inner->UrlHistory(); }

  void SetScanning(bool scanning) override {
    // The gate is set first and the machine is told afterwards, so both follow the same scan
    // state.
    m_gate.SetScanning(scanning);
    m_inner->SetScanning(scanning);
  }
  bool AllowScanChange(const std::string& what) override {
    // Asks about a change a scan would like to make. The kScans guard says no even at scan depth
    // 0, when Refusing() alone would be false: the question itself marks the change as belonging
    // to a scan. Each refusal adds a warning.
    if (m_gate.Refusing() || m_gate.GuardsScans()) {
      m_gate.Refuse(what);
      return false;
    }
    return m_inner->AllowScanChange(what);
  }

 private:
  // The order of these members matters. They are built from top to bottom, and the wrappers take
  // references to the machine and the gate, so both must come before them. Destruction runs the
  // other way, so the wrappers go first and never outlive what they refer to.
  std::unique_ptr<platform::IPlatform> m_inner;
  Gate m_gate;
  GuardedRegistry m_registry;
  GuardedFiles m_files;
  GuardedSystemInfo m_system;
  GuardedShellLinks m_links;
  GuardedServices m_services;
  GuardedProcesses m_processes;
};

}  // namespace

// Takes ownership of the machine and returns the guarded one in its place. A null machine is
// handed back as null, because GuardedPlatform would dereference it while being built.
std::unique_ptr<platform::IPlatform> MakeReadOnly(std::unique_ptr<platform::IPlatform> machine) {
  if (!machine) return machine;
  return std::make_unique<GuardedPlatform>(std::move(machine), GuardKind::kReadOnly);
}

// Ownership and null are handled as in MakeReadOnly. Changes go through until SetScanning(true) is
// called on the returned object; calling it on the wrapped machine would leave this gate open.
std::unique_ptr<platform::IPlatform> KeepScansFromWriting(std::unique_ptr<platform::IPlatform> machine) {
  if (!machine) return machine;
  return std::make_unique<GuardedPlatform>(std::move(machine), GuardKind::kScans);
}

}  // namespace talvor::machine
