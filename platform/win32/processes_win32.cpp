// Processes of the running system: toolhelp snapshots, the process-status
// functions (psapi.dll, loaded when present), the command line read from the
// process's parameters block, the token owner, ending a process, and the
// drivers of the service control manager.
#include <string>
#include <vector>

#include "platform/win32/backend.h"
#include "platform/win32/win32_text.h"

#include <tlhelp32.h>

namespace talvor::platform::win32 {
namespace {

// The process-status and related entry points, looked up once. Each is null
// where the system lacks it (psapi.dll before NT 4, QueryFullProcessImageNameA
// and QueryWorkingSet before Vista).
struct ProcessApi {
  using EnumProcessesFn = BOOL(WINAPI*)(DWORD*, DWORD, DWORD*);
  using EnumProcessModulesFn = BOOL(WINAPI*)(HANDLE, HMODULE*, DWORD, DWORD*);
  using GetModuleFileNameExFn = DWORD(WINAPI*)(HANDLE, HMODULE, LPSTR, DWORD);
  using GetProcessMemoryInfoFn = BOOL(WINAPI*)(HANDLE, void*, DWORD);
  using QueryWorkingSetFn = BOOL(WINAPI*)(HANDLE, void*, DWORD);
  using QueryFullProcessImageNameFn = BOOL(WINAPI*)(HANDLE, DWORD, LPSTR, DWORD*);
  using NtQueryInformationProcessFn = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);

  // Each pointer stays null when its library or export is not found, so the methods below test a
  // pointer before calling through it.
  EnumProcessesFn enumProcesses = nullptr;
  EnumProcessModulesFn enumProcessModules = nullptr;
  GetModuleFileNameExFn getModuleFileNameEx = nullptr;
  GetProcessMemoryInfoFn getProcessMemoryInfo = nullptr;
  QueryWorkingSetFn queryWorkingSet = nullptr;
  QueryFullProcessImageNameFn queryFullProcessImageName = nullptr;
  NtQueryInformationProcessFn ntQueryInformationProcess = nullptr;
  bool nt6 = false;

  // Runs once, through Api(). The reference to psapi.dll is kept so that the pointers stay valid;
  // kernel32.dll and ntdll.dll are already loaded in the process and need no reference of their
  // own.
  ProcessApi() {
    OSVERSIONINFOA version = {};
    // GetVersionExA fails unless the size is filled in. The version would then stay zero, nt6
    // would be false and queryWorkingSet would remain null.
    version.dwOSVersionInfoSize = sizeof version;
    ::GetVersionExA(&version);
    // True for major version 6 only: 5.1 and 10.0 both give false, and WorkingSet then relies on
    // the memory counters alone.
    nt6 = version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion == 6;
    if (HMODULE psapi = ::LoadLibraryA("psapi.dll")) {
      enumProcesses = reinterpret_cast<EnumProcessesFn>(::GetProcAddress(psapi, "EnumProcesses"));
      enumProcessModules =
          reinterpret_cast<EnumProcessModulesFn>(::GetProcAddress(psapi, "EnumProcessModules"));
      getModuleFileNameEx =
          reinterpret_cast<GetModuleFileNameExFn>(::GetProcAddress(psapi, "GetModuleFileNameExA"));
      getProcessMemoryInfo =
          reinterpret_cast<GetProcessMemoryInfoFn>(::GetProcAddress(psapi, "GetProcessMemoryInfo"));
      if (nt6) queryWorkingSet = reinterpret_cast<QueryWorkingSetFn>(::GetProcAddress(psapi, "QueryWorkingSet"));
    }
    if (HMODULE kernel = ::GetModuleHandleA("kernel32.dll"))
      queryFullProcessImageName = reinterpret_cast<QueryFullProcessImageNameFn>(
          ::GetProcAddress(kernel, "QueryFullProcessImageNameA"));
    if (HMODULE ntdll = ::GetModuleHandleA("ntdll.dll"))
      ntQueryInformationProcess = reinterpret_cast<NtQueryInformationProcessFn>(
          ::GetProcAddress(ntdll, "NtQueryInformationProcess"));
  }
};

// The table is built at the first call and is constant afterwards, so all methods share one set of
// pointers.
const ProcessApi& Api() {
  static const ProcessApi api;
  return api;
}

HANDLE AsHandle(ProcessHandle process) { return reinterpret_cast<HANDLE>(process); }

// A partial copy counts as failure, so a caller that gets true may parse the whole buffer.
bool ReadMemory(HANDLE process, uintptr_t address, void* buffer, size_t size) {
  SIZE_T read = 0;
  return ::ReadProcessMemory(process, reinterpret_cast<const void*>(address), buffer, size, &read) &&
         read == size;
}

// Assembles a little-endian word: the bytes 78 56 34 12 give 0x12345678. The top byte is made
// unsigned before its shift, since shifting an int by 24 could run into the sign bit.
uint32_t Word32(const unsigned char* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

// False means that the snapshot could not be taken. The list describes one moment; a process in it
// may have ended by the time its pid is opened.
bool Win32Processes::Snapshot(std::vector<ProcessEntry>* entries) {
  entries->clear();
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32 entry;
  // Process32First refuses an entry whose size field is not set.
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32First(snapshot, &entry); more; more = ::Process32Next(snapshot, &entry)) {
    ProcessEntry out;
    out.pid = entry.th32ProcessID;
    out.parentPid = entry.th32ParentProcessID;
    out.exeFile = entry.szExeFile;
    entries->push_back(out);
    entry.dwSize = sizeof entry;
  }
  ::CloseHandle(snapshot);
  return true;
}

// Returns at most as many ids as the buffer holds and does not tell when there were more, so a
// full list may be incomplete. A limit of zero still allocates one element, which keeps the buffer
// pointer valid.
bool Win32Processes::EnumProcessIds(std::vector<uint32_t>* ids, size_t limit) {
  ids->clear();
  if (!Api().enumProcesses) return false;
  std::vector<DWORD> buffer(limit ? limit : 1);
  DWORD bytes = 0;
  if (!Api().enumProcesses(buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(DWORD)), &bytes))
    return false;
  // The call reports bytes written, not ids: 200 bytes are 50 ids of four bytes.
  ids->assign(buffer.begin(), buffer.begin() + bytes / sizeof(DWORD));
  return true;
}

// The access mask must cover what the handle is used for later; CommandLine, for example, needs
// the right to read memory. A result of zero means failure, and any other handle must go to Close.
ProcessHandle Win32Processes::Open(uint32_t pid, uint32_t access) {
  return reinterpret_cast<ProcessHandle>(::OpenProcess(access, FALSE, pid));
}

void Win32Processes::Close(ProcessHandle process) {
  if (process) ::CloseHandle(AsHandle(process));
}

bool Win32Processes::ModuleFileName(ProcessHandle process, std::string* path) {
  if (!Api().getModuleFileNameEx) return false;
  char buffer[MAX_PATH] = {};
  // A null module asks for the path of the process's own executable.
  const DWORD n = Api().getModuleFileNameEx(AsHandle(process), nullptr, buffer, MAX_PATH);
  if (n == 0) return false;
  // A path that fills the buffer is cut to 259 characters, leaving out the place of the
  // terminator.
  path->assign(buffer, n < MAX_PATH ? n : MAX_PATH - 1);
  return true;
}

bool Win32Processes::FullImageName(ProcessHandle process, std::string* path) {
  if (!Api().queryFullProcessImageName) return false;
  char buffer[MAX_PATH] = {};
  // Goes in as the buffer's capacity and comes back as the length without the terminator. A path
  // that does not fit makes the call fail instead of being shortened.
  DWORD size = MAX_PATH;
  if (!Api().queryFullProcessImageName(AsHandle(process), 0, buffer, &size)) return false;
  path->assign(buffer, size);
  return true;
}

// Follows a chain of addresses in the other process: basic information, environment block,
// parameters block, then the text itself. Those addresses mean nothing in this process, so each
// step copies its block with ReadMemory. The output is written only after the last step succeeds.
bool Win32Processes::CommandLine(ProcessHandle process, std::string* commandLine) {
  if (!Api().ntQueryInformationProcess) return false;
  // PROCESS_BASIC_INFORMATION of the 32-bit layout: the environment block's
  // address is its second word.
  unsigned char basic[24] = {};
  ULONG returned = 0;
  // Information class 0 fills the basic block; a return value of zero means success.
  if (Api().ntQueryInformationProcess(AsHandle(process), 0, basic, sizeof basic, &returned) != 0) return false;
  const uintptr_t peb = Word32(basic + 4);
  unsigned char pebBytes[0x150];
  if (!peb || !ReadMemory(AsHandle(process), peb, pebBytes, sizeof pebBytes)) return false;
  // In the 32-bit layout the word at offset 0x10 of the environment block is the address of the
  // process parameters.
  const uintptr_t parameters = Word32(pebBytes + 0x10);
  unsigned char parameterBytes[0x290];
  if (!parameters || !ReadMemory(AsHandle(process), parameters, parameterBytes, sizeof parameterBytes))
    return false;
  // The command line's UNICODE_STRING: length in bytes at 64, address at 68.
  size_t length = parameterBytes[64] | parameterBytes[65] << 8;
  const uintptr_t address = Word32(parameterBytes + 68);
  // Up to 259 UTF-16 characters, whole characters only.
  if (length > 518) length = 518;
  // Clears the lowest bit, so an odd length such as 31 becomes 30 and no half character is copied.
  length &= ~static_cast<size_t>(1);
  if (!address || length == 0) return false;
  // Zero-filled and one element longer than the longest copy: 518 bytes fill elements 0 to 258,
  // and element 259 stays zero to end the text.
  wchar_t wide[260] = {};
  if (!ReadMemory(AsHandle(process), address, wide, length)) return false;
  *commandLine = WideToAnsi(wide);
  return true;
}

// Gets the user's SID from the process token and has the system translate it into a name. The
// lookup also delivers the domain, but only the account name is passed on.
bool Win32Processes::Owner(ProcessHandle process, std::string* account) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(AsHandle(process), TOKEN_QUERY, &token)) return false;
  // Aligned because it is read as a TOKEN_USER, which starts with a pointer. The SID lies in this
  // same buffer, so the buffer must live until the lookup is done.
  alignas(8) unsigned char buffer[1024];
  DWORD needed = 0;
  bool found = false;
  if (::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed)) {
    char name[100] = {}, domain[100] = {};
    // The sizes go in as capacities, terminator included. A name or domain that does not fit makes
    // the lookup fail, and the owner is reported as not found.
    DWORD nameSize = sizeof name, domainSize = sizeof domain;
    SID_NAME_USE use;
    if (::LookupAccountSidA(nullptr, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, name, &nameSize, domain,
                            &domainSize, &use)) {
      *account = name;
      found = true;
    }
  }
  ::CloseHandle(token);
  return found;
}

// Tries the page list first and the memory counters second. A total of zero means "not known yet"
// throughout, so it triggers the second source and, if it remains, the failure result.
bool Win32Processes::WorkingSet(ProcessHandle process, uint64_t* bytes) {
  uint64_t total = 0;
  if (Api().queryWorkingSet) {
    // Entry 0 holds the number of pages; the page entries follow.
    std::vector<ULONG_PTR> pages(10000, 0);
    // The call fails when the process has more pages than the array can hold; the total then stays
    // zero and the counters take over.
    if (Api().queryWorkingSet(AsHandle(process), pages.data(), static_cast<DWORD>(pages.size() * sizeof(ULONG_PTR)))) {
      size_t count = 0;
      // Counts page entries up to the first zero, starting behind entry 0. With 2500 pages the
      // result is 2500 * 4096 = 10240000 bytes.
      for (size_t i = 1; i < pages.size() && count < 9999 && pages[i] != 0; ++i) ++count;
      total = static_cast<uint64_t>(count) * 4096;
    }
  }
  if (total == 0 && Api().getProcessMemoryInfo) {
    // PROCESS_MEMORY_COUNTERS: cb, PageFaultCount, PeakWorkingSetSize, WorkingSetSize ...
    SIZE_T counters[10] = {};
    // The first field must carry the structure's size. In the 32-bit layout each of the ten fields
    // takes one four-byte element, 40 bytes in all, and WorkingSetSize is at index 3.
    counters[0] = sizeof counters;
    if (Api().getProcessMemoryInfo(AsHandle(process), counters, sizeof counters)) total = counters[3];
  }
  if (total == 0) return false;
  *bytes = total;
  return true;
}

bool Win32Processes::Modules(ProcessHandle process, std::vector<std::string>* paths, size_t limit) {
  paths->clear();
  if (!Api().enumProcessModules || !Api().getModuleFileNameEx) return false;
  std::vector<HMODULE> modules(limit ? limit : 1);
  DWORD bytes = 0;
  if (!Api().enumProcessModules(AsHandle(process), modules.data(),
                                static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &bytes))
    return false;
  // The call reports the bytes needed for all modules, which can exceed the buffer. With a limit
  // of 100 and 130 modules of four-byte handles, 520 bytes would mean 130 entries, so the count is
  // held to 100.
  const size_t count = bytes / sizeof(HMODULE) < modules.size() ? bytes / sizeof(HMODULE) : modules.size();
  for (size_t i = 0; i < count; ++i) {
    char buffer[MAX_PATH] = {};
    const DWORD n = Api().getModuleFileNameEx(AsHandle(process), modules[i], buffer, MAX_PATH);
    // The first module is the executable itself; if its path cannot be read, the whole call fails.
    // A later module without a readable path keeps its place as an empty string.
    if (i == 0 && n == 0) return false;
    paths->push_back(n ? std::string(buffer, n < MAX_PATH ? n : MAX_PATH - 1) : std::string());
  }
  return !paths->empty();
}

// Success means that the ending has been started; the process may still exist for a moment. The
// handle stays open and remains the caller's to close.
bool Win32Processes::Terminate(ProcessHandle process, uint32_t exitCode) {
  return ::TerminateProcess(AsHandle(process), exitCode) != FALSE;
}

uint32_t Win32Processes::CurrentProcessId() { return ::GetCurrentProcessId(); }

// Collects the drivers in batches, whether running or stopped. On an error partway the result is
// false, but entries from earlier batches remain in the list.
bool Win32Processes::Drivers(std::vector<DriverEntry>* drivers) {
  drivers->clear();
  // Enumerating needs only the right to enumerate.
  SC_HANDLE manager = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
  if (!manager) return false;
  std::vector<unsigned char> buffer(0x9000);
  // Carries the position from one call to the next and must therefore live outside the loop;
  // starting each call at zero would deliver the first batch again.
  DWORD resume = 0;
  bool ok = true;
  for (;;) {
    DWORD needed = 0, returned = 0;
    const BOOL done = ::EnumServicesStatusA(manager, SERVICE_DRIVER, SERVICE_STATE_ALL,
                                            reinterpret_cast<ENUM_SERVICE_STATUSA*>(buffer.data()),
                                            static_cast<DWORD>(buffer.size()), &needed, &returned, &resume);
    // Taken at once after a failed call, before anything else can change it. ERROR_MORE_DATA is no
    // failure here: the batch is valid and another follows.
    const DWORD error = done ? 0 : ::GetLastError();
    if (!done && error != ERROR_MORE_DATA) {
      ok = false;
      break;
    }
    // The name pointers lead into this same buffer, so the names are copied out before the next
    // call or a larger buffer replaces them.
    const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUSA*>(buffer.data());
    for (DWORD i = 0; i < returned; ++i) {
      DriverEntry entry;
      entry.name = entries[i].lpServiceName ? entries[i].lpServiceName : "";
      entry.state = entries[i].ServiceStatus.dwCurrentState;
      drivers->push_back(entry);
    }
    if (done) break;
    // More drivers than fit: the rest comes with the next call.
    if (needed > buffer.size()) buffer.assign(needed, 0);
  }
  ::CloseServiceHandle(manager);
  return ok;
}

namespace {

using Wow64DisableFn = BOOL(WINAPI*)(PVOID*);
using Wow64RevertFn = BOOL(WINAPI*)(PVOID);

}  // namespace

// Kernel32.dll is taken with LoadLibraryA for the time redirection is off and
// released when it is turned back on (the switches exist from XP x64 on; a
// 32-bit Windows has them too, where turning off fails).
bool Win32Processes::DisableFileRedirection(uintptr_t* previous) {
  HMODULE kernel = ::LoadLibraryA("Kernel32.dll");
  if (!kernel) return false;
  const auto disable =
      reinterpret_cast<Wow64DisableFn>(::GetProcAddress(kernel, "Wow64DisableWow64FsRedirection"));
  // Looked up before anything is switched, so redirection is not turned off on a system that
  // offers no way to turn it back on.
  const auto revert = reinterpret_cast<Wow64RevertFn>(::GetProcAddress(kernel, "Wow64RevertWow64FsRedirection"));
  PVOID old = nullptr;
  // A failure gives the library reference back at once and leaves the output untouched. Only
  // success keeps the reference, so the revert must be called exactly once after a true result and
  // not after a false one.
  if (!disable || !revert || !disable(&old)) {
    ::FreeLibrary(kernel);
    return false;
  }
  *previous = reinterpret_cast<uintptr_t>(old);
  return true;
}

// Needs the value DisableFileRedirection stored. Windows keeps this setting per thread, so the
// call must come from the thread that turned redirection off.
void Win32Processes::RevertFileRedirection(uintptr_t previous) {
  HMODULE kernel = ::GetModuleHandleA("Kernel32.dll");
  if (!kernel) return;
  if (const auto revert =
          reinterpret_cast<Wow64RevertFn>(::GetProcAddress(kernel, "Wow64RevertWow64FsRedirection")))
    revert(reinterpret_cast<PVOID>(previous));
  ::FreeLibrary(kernel);  // the reference DisableFileRedirection took
}

}  // namespace talvor::platform::win32
