// The Win32 backend: every platform interface over the running Windows system.
#pragma once

#include "platform/win32/win32_api.h"

#include <string>
#include <vector>

#include "platform/platform.h"

namespace talvor::platform::win32 {

// Puts the running Windows system behind the platform interfaces, so that callers work with
// IPlatform alone. A Win32Platform holds one object of each backend class and hands out references
// to it. The backend classes declare no fields of their own, so open keys, service handles,
// processes and libraries travel through the caller, which gets a handle from one call and gives
// it back in the matching closing call. A service manager is opened before the services reached
// through it.
class Win32Registry final : public IRegistry {
 public:
  long OpenKey(KeyHandle parent, const std::string& subkey, uint32_t access,
               KeyHandle* out) override;
  long CreateKey(KeyHandle parent, const std::string& subkey, KeyHandle* out,
                 bool* created) override;
  void CloseKey(KeyHandle key) override;
  long EnumKey(KeyHandle key, uint32_t index, std::string* name) override;
  long EnumValue(KeyHandle key, uint32_t index, std::string* name, uint32_t* type,
                 std::string* data) override;
  long QueryValue(KeyHandle key, const std::string& name, uint32_t* type,
                  std::string* data) override;
  long SetValue(KeyHandle key, const std::string& name, uint32_t type,
                const std::string& data) override;
  long DeleteValue(KeyHandle key, const std::string& name) override;
  long DeleteKeyTree(KeyHandle parent, const std::string& subkey) override;
  int GrantAccess(RootKey root, const std::string& path) override;
  long QueryKeyLastWrite(KeyHandle key, uint64_t* fileTime) override;
};

// The long results are Win32 error codes, where ERROR_SUCCESS is 0, so nonzero means failure; the
// bool methods read the other way round. Paths go to the A functions and are thus read in the
// system's ANSI code page, which need not be the engine's GBK.
class Win32FileSystem final : public IFileSystem {
 public:
  long GetInfo(const std::string& path, FileInfo* info) override;
  long SetAttributes(const std::string& path, uint32_t attributes) override;
  long ReadFile(const std::string& path, std::string* bytes) override;
  // On success the caller owns the reader, and with it the open file handle. Until the reader is
  // destroyed, other programs can read the file but cannot write to, rename or delete it.
  long OpenForReading(const std::string& path, std::unique_ptr<IFileReader>* reader) override;
  long WriteFile(const std::string& path, const std::string& bytes, WriteMode mode) override;
  long CopyFile(const std::string& from, const std::string& to, bool failIfExists) override;
  long DeleteFile(const std::string& path) override;
  long MoveFile(const std::string& from, const std::string& to, bool replaceExisting) override;
  long MoveFileAtBoot(const std::string& from, const std::string& to,
                      bool replaceExisting) override;
  long CreateDirectory(const std::string& path) override;
  long RemoveDirectory(const std::string& path) override;
  long FindFiles(const std::string& pattern, std::vector<FindEntry>* entries) override;
  bool SearchPath(const std::string& name, const std::string& extension,
                  std::string* found) override;
  long GetShortPathName(const std::string& path, std::string* out) override;
  long GetLongPathName(const std::string& path, std::string* out) override;
  bool SameFile(const std::string& a, const std::string& b) override;
  uint32_t GetDriveType(const std::string& root) override;
  int GrantAccess(const std::string& path) override;
};

// GetCurrentProfile stays at the interface's default and returns false, which tells callers that
// they see the running system's own user. The other methods with defaults, such as
// LoadStringResource and EnumWinsockProviders, are replaced here.
class Win32SystemInfo final : public ISystemInfo {
 public:
  OsVersion GetVersion() override;
  std::string GetUserName() override;
  std::string GetComputerName() override;
  std::string ExpandEnvironmentStrings(const std::string& text) override;
  bool GetEnvironmentVariable(const std::string& name, std::string* value) override;
  MemoryStatus GetMemoryStatus() override;
  SystemTime GetLocalTime() override;
  SystemTime GetSystemTime() override;
  uint32_t GetTickCount() override;
  uint32_t GetAnsiCodePage() override;
  std::string GetWindowsDirectory() override;
  std::string GetSystemDirectory() override;
  std::string GetTempPath() override;
  std::string GetCurrentDirectory() override;
  std::string GetHostExecutablePath() override;
  std::string GetEngineFolder() override;
  bool GetSpecialFolder(uint32_t csidl, bool create, std::string* path) override;
  int EnableDebugPrivilege() override;
  bool LoadStringResource(uint32_t id, std::string* text) override;
  long EnumWinsockProviders(std::vector<WinsockProvider>* providers) override;
  bool UncheckDesktopComponent(const std::string& source, const std::string& friendlyName,
                               const std::string& subscribedUrl) override;
  void OutputDebugString(const std::string& text) override;
  bool RunHidden(const std::string& commandLine, uint32_t timeoutMs) override;
};

// Only Read is replaced, so ReadOpened takes the interface's route: it ignores the reader it is
// given and calls Read with the path. The path must then still lead to the file that the caller
// has open.
class Win32VersionInfo final : public IVersionInfo {
 public:
  bool Read(const std::string& path, VersionResource* out) override;
};

class Win32ShellLinks final : public IShellLinks {
 public:
  bool Load(const std::string& path, ShellLink* link) override;
  bool Resolve(const std::string& path, ShellLink* link) override;
  bool Save(const std::string& path, const ShellLink& link) override;
  void NotifyChanged() override;
};

class Win32HelperLibraries final : public IHelperLibraries {
 public:
  LibraryHandle Load(const std::string& path) override;
  // The address is good only while the library stays loaded, so Free comes after the last call
  // through it. A bare pointer carries no signature; the caller has to cast it to the function's
  // exact type and calling convention.
  void* GetProc(LibraryHandle library, const std::string& name) override;
  void Free(LibraryHandle library) override;
};

class Win32HostWindow final : public IHostWindow {
 public:
  bool IsWindow(void* hwnd) override;
  intptr_t SendMessage(void* hwnd, unsigned int message, uintptr_t wparam,
                       intptr_t lparam) override;
  void PumpMessages() override;
};

// The service control manager (OpenSCManagerA, EnumServicesStatusExA with
// EnumServicesStatusA where that is missing, QueryServiceConfigA,
// ControlService, DeleteService).
class Win32Services final : public IServices {
 public:
  long OpenManager(uint32_t access, ScHandle* out) override;
  // The access asked for here decides which later calls succeed, because Windows checks the rights
  // stored in the handle: a stop request through Control needs SERVICE_STOP, and DeleteService
  // needs DELETE.
  long OpenService(ScHandle manager, const std::string& name, uint32_t access,
                   ScHandle* out) override;
  // Manager and service handles share one type and both end here, each with its own call.
  void CloseHandle(ScHandle handle) override;
  long EnumServices(ScHandle manager, uint32_t serviceType, uint32_t serviceState,
                    std::vector<ServiceEntry>* entries) override;
  long QueryStatus(ScHandle service, ServiceStatus* status) override;
  long QueryConfig(ScHandle service, ServiceConfig* config) override;
  long Control(ScHandle service, uint32_t control, ServiceStatus* status) override;
  // Windows only marks the service for deletion; it disappears once it has stopped and the last
  // open handle to it is closed, so `service` still has to go through CloseHandle.
  long DeleteService(ScHandle service) override;
};

class Win32Processes final : public IProcesses {
 public:
  bool Snapshot(std::vector<ProcessEntry>* entries) override;
  bool EnumProcessIds(std::vector<uint32_t>* ids, size_t limit) override;
  ProcessHandle Open(uint32_t pid, uint32_t access) override;
  void Close(ProcessHandle process) override;
  bool ModuleFileName(ProcessHandle process, std::string* path) override;
  bool FullImageName(ProcessHandle process, std::string* path) override;
  bool CommandLine(ProcessHandle process, std::string* commandLine) override;
  bool Owner(ProcessHandle process, std::string* account) override;
  bool WorkingSet(ProcessHandle process, uint64_t* bytes) override;
  bool Modules(ProcessHandle process, std::vector<std::string>* paths, size_t limit) override;
  bool Terminate(ProcessHandle process, uint32_t exitCode) override;
  uint32_t CurrentProcessId() override;
  bool Drivers(std::vector<DriverEntry>* drivers) override;
  // The value stored in `previous` belongs to the matching RevertFileRedirection call. Windows
  // holds this setting per thread, so both calls are made on the same thread, close around the
  // file access that needs the real system folder.
  bool DisableFileRedirection(uintptr_t* previous) override;
  void RevertFileRedirection(uintptr_t previous) override;
};

class Win32Network final : public INetwork {
 public:
  bool TcpTable(std::vector<TcpRow>* rows) override;
  bool UdpTable(std::vector<UdpRow>* rows) override;
  uintptr_t FileIcon(const std::string& path, bool small) override;
  void DestroyIcon(uintptr_t icon) override;
  bool GetConnectedState(uint32_t* flags) override;
  long GetAdapterGateways(std::vector<std::string>* gateways) override;
  // URLDownloadToFileA into a temporary answer file; the time limit ends the
  // download at its next progress call (while nothing arrives at all, the
  // system's own time-outs bound it).
  bool FetchPageHead(const std::string& url, size_t maxBytes, unsigned timeoutSeconds,
                     std::string* head) override;
};

class Win32UrlHistory final : public IUrlHistory {
 public:
  bool ReadUrlCache(std::vector<UrlCacheEntry>* entries) override;
  bool ReadHistory(std::vector<UrlHistoryEntry>* entries) override;
};

// The backend objects are members, so a reference handed out leads to the same object at each call
// and ends with the platform object; nothing may use it after that.
class Win32Platform final : public IPlatform {
 public:
  IRegistry& Registry() override { return m_registry; }
  IFileSystem& Files() override { return m_files; }
  ISystemInfo& System() override { return m_system; }
  IVersionInfo& Versions() override { return m_versions; }
  IShellLinks& ShellLinks() override { return m_shellLinks; }
  IHelperLibraries& Helpers() override { return m_helpers; }
  IHostWindow& HostWindow() override { return m_hostWindow; }
  IServices& Services() override { return m_services; }
  IProcesses& Processes() override { return m_processes; }
  INetwork& Network() override { return m_network; }
  IUrlHistory& UrlHistory() override { return m_urlHistory; }
  // Scans of the running system make their changes (they are logged).
  void SetScanning(bool) override {}
  // Every change is allowed whatever the text says, and since SetScanning keeps nothing, the
  // answer is the same during a scan and outside one.
  bool AllowScanChange(const std::string&) override { return true; }

 private:
  Win32Registry m_registry;
  Win32FileSystem m_files;
  Win32SystemInfo m_system;
  Win32VersionInfo m_versions;
  Win32ShellLinks m_shellLinks;
  Win32HelperLibraries m_helpers;
  Win32HostWindow m_hostWindow;
  Win32Services m_services;
  Win32Processes m_processes;
  Win32Network m_network;
  Win32UrlHistory m_urlHistory;
};

// The module (DLL or program) this backend is linked into: the engine's own module.
HMODULE EngineModule();

}  // namespace talvor::platform::win32
