// The service control manager of the running system.
#include <string>
#include <vector>

#include "platform/win32/backend.h"

namespace talvor::platform::win32 {
namespace {

SC_HANDLE AsSc(ScHandle handle) { return reinterpret_cast<SC_HANDLE>(handle); }

// Serves SERVICE_STATUS only. The Ex listing returns SERVICE_STATUS_PROCESS, a separate type whose
// fields EnumServices copies by hand, so a new status field has to be added in both places.
ServiceStatus FromWin32(const SERVICE_STATUS& s) {
  ServiceStatus out;
  out.serviceType = s.dwServiceType;
  out.currentState = s.dwCurrentState;
  out.controlsAccepted = s.dwControlsAccepted;
  out.win32ExitCode = s.dwWin32ExitCode;
  out.serviceSpecificExitCode = s.dwServiceSpecificExitCode;
  out.checkPoint = s.dwCheckPoint;
  out.waitHint = s.dwWaitHint;
  return out;
}

// Building a std::string from a null pointer is undefined, so null becomes an empty text.
std::string TextOf(const char* text) { return text ? std::string(text) : std::string(); }

using EnumServicesStatusExAProc = BOOL(WINAPI*)(SC_HANDLE, SC_ENUM_TYPE, DWORD, DWORD, LPBYTE, DWORD,
                                                LPDWORD, LPDWORD, LPDWORD, LPCSTR);

// EnumServicesStatusExA exists from Windows 2000 on; older systems list
// without process ids.
EnumServicesStatusExAProc EnumExProc() {
  HMODULE advapi = ::GetModuleHandleA("advapi32.dll");
  // Looked up at run time because a static import of a missing export would keep the whole module
  // from loading on those older systems.
  return advapi ? reinterpret_cast<EnumServicesStatusExAProc>(::GetProcAddress(advapi, "EnumServicesStatusExA"))
                : nullptr;
}

// Calls `enumerate` (buffer, size, needed, returned, resume) until the list
// is complete, growing the buffer when an entry does not fit, and hands each
// filled buffer to `take`.
template <typename Enumerate, typename Take>
long EnumerateAll(Enumerate enumerate, Take take) {
  std::vector<BYTE> buffer(0x9000);
  DWORD resume = 0;
  for (;;) {
    DWORD needed = 0, returned = 0;
    const BOOL ok = enumerate(buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &returned, &resume);
    // Read at once, before `take` or a resize can make other system calls that overwrite the last
    // error.
    const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
    // ERROR_MORE_DATA is the one failure that still delivers entries. On another error the batches
    // already passed to `take` stay with the caller, so a failed listing may be partly filled.
    if (!ok && error != ERROR_MORE_DATA) return static_cast<long>(error);
    // The entries and their strings live in `buffer`, which the next round overwrites, so `take`
    // has to copy what it wants to keep.
    take(buffer.data(), returned);
    if (ok) return kErrorSuccess;
    // More to come: continue at the resume point, with room for the next entry.
    if (returned == 0 && needed <= buffer.size()) return static_cast<long>(ERROR_MORE_DATA);
    // Starting at 0x9000 (36864) bytes, a `needed` of 40000 grows the buffer to 40000, while 5000
    // leaves it alone and the next round simply continues from `resume`.
    if (needed > buffer.size()) buffer.resize(needed);
  }
}

}  // namespace

long Win32Services::OpenManager(uint32_t access, ScHandle* out) {
  // The two nulls select the local machine and its active service database.
  SC_HANDLE manager = ::OpenSCManagerA(nullptr, nullptr, access);
  *out = reinterpret_cast<ScHandle>(manager);
  // `*out` has been written by now, so after a failure it holds a null handle, which CloseHandle
  // accepts.
  return manager ? kErrorSuccess : static_cast<long>(::GetLastError());
}

long Win32Services::OpenService(ScHandle manager, const std::string& name, uint32_t access, ScHandle* out) {
  SC_HANDLE service = ::OpenServiceA(AsSc(manager), name.c_str(), access);
  *out = reinterpret_cast<ScHandle>(service);
  return service ? kErrorSuccess : static_cast<long>(::GetLastError());
}

void Win32Services::CloseHandle(ScHandle handle) {
  // Service handles need CloseServiceHandle rather than the kernel's CloseHandle. Manager and
  // service handles both end here.
  if (handle) ::CloseServiceHandle(AsSc(handle));
}

long Win32Services::EnumServices(ScHandle manager, uint32_t serviceType, uint32_t serviceState,
                                 std::vector<ServiceEntry>* entries) {
  // Cleared first because the callbacks below append batch by batch, and an earlier result must
  // not mix with the new one.
  entries->clear();
  if (EnumServicesStatusExAProc enumEx = EnumExProc()) {
    return EnumerateAll(
        [&](BYTE* buffer, DWORD size, DWORD* needed, DWORD* returned, DWORD* resume) {
          // The final null sets no group filter, so services are listed whatever load-order group
          // they belong to.
          return enumEx(AsSc(manager), SC_ENUM_PROCESS_INFO, serviceType, serviceState, buffer, size, needed,
                        returned, resume, nullptr);
        },
        [&](BYTE* buffer, DWORD returned) {
          const auto* list = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSA*>(buffer);
          for (DWORD i = 0; i < returned; ++i) {
            ServiceEntry entry;
            entry.serviceName = TextOf(list[i].lpServiceName);
            entry.displayName = TextOf(list[i].lpDisplayName);
            const SERVICE_STATUS_PROCESS& s = list[i].ServiceStatusProcess;
            entry.status.serviceType = s.dwServiceType;
            entry.status.currentState = s.dwCurrentState;
            entry.status.controlsAccepted = s.dwControlsAccepted;
            entry.status.win32ExitCode = s.dwWin32ExitCode;
            entry.status.serviceSpecificExitCode = s.dwServiceSpecificExitCode;
            entry.status.checkPoint = s.dwCheckPoint;
            entry.status.waitHint = s.dwWaitHint;
            entry.processId = s.dwProcessId;
            entries->push_back(std::move(entry));
          }
        });
  }
  // Same loop with the older call. It reports no process id, so `processId` keeps whatever value
  // ServiceEntry starts with.
  return EnumerateAll(
      [&](BYTE* buffer, DWORD size, DWORD* needed, DWORD* returned, DWORD* resume) {
        return ::EnumServicesStatusA(AsSc(manager), serviceType, serviceState,
                                     reinterpret_cast<ENUM_SERVICE_STATUSA*>(buffer), size, needed, returned,
                                     resume);
      },
      [&](BYTE* buffer, DWORD returned) {
        const auto* list = reinterpret_cast<const ENUM_SERVICE_STATUSA*>(buffer);
        for (DWORD i = 0; i < returned; ++i) {
          ServiceEntry entry;
          entry.serviceName = TextOf(list[i].lpServiceName);
          entry.displayName = TextOf(list[i].lpDisplayName);
          entry.status = FromWin32(list[i].ServiceStatus);
          entries->push_back(std::move(entry));
        }
      });
}

long Win32Services::QueryStatus(ScHandle service, ServiceStatus* status) {
  SERVICE_STATUS s = {};
  if (!::QueryServiceStatus(AsSc(service), &s)) return static_cast<long>(::GetLastError());
  *status = FromWin32(s);
  return kErrorSuccess;
}

long Win32Services::QueryConfig(ScHandle service, ServiceConfig* config) {
  DWORD needed = 0;
  std::vector<BYTE> buffer(8192);
  // Tries 8192 bytes first and repeats with the reported size if that is too small: a `needed` of
  // 9000 leads to a second call with 9000 bytes.
  while (!::QueryServiceConfigA(AsSc(service), reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data()),
                                static_cast<DWORD>(buffer.size()), &needed)) {
    const DWORD error = ::GetLastError();
    // Retrying helps only if the buffer can actually grow; otherwise the error is returned and
    // `config` stays untouched.
    if (error != ERROR_INSUFFICIENT_BUFFER || needed <= buffer.size()) return static_cast<long>(error);
    buffer.resize(needed);
  }
  // The string pointers in this structure lead into `buffer`, so TextOf copies each text before
  // the buffer is freed on return.
  const auto* c = reinterpret_cast<const QUERY_SERVICE_CONFIGA*>(buffer.data());
  config->serviceType = c->dwServiceType;
  config->startType = c->dwStartType;
  config->errorControl = c->dwErrorControl;
  config->binaryPathName = TextOf(c->lpBinaryPathName);
  config->loadOrderGroup = TextOf(c->lpLoadOrderGroup);
  config->tagId = c->dwTagId;
  config->serviceStartName = TextOf(c->lpServiceStartName);
  config->displayName = TextOf(c->lpDisplayName);
  return kErrorSuccess;
}

long Win32Services::Control(ScHandle service, uint32_t control, ServiceStatus* status) {
  SERVICE_STATUS s = {};
  const BOOL ok = ::ControlService(AsSc(service), control, &s);
  // The error is saved before the status is converted, so later work cannot change the returned
  // code.
  const long rc = ok ? kErrorSuccess : static_cast<long>(::GetLastError());
  // Filled in on failure too, since ControlService reports the current state with some errors,
  // such as a control the service does not accept at that moment. If the call wrote nothing, the
  // fields are zero. Callers that don't need the status may pass null.
  if (status) *status = FromWin32(s);
  return rc;
}

long Win32Services::DeleteService(ScHandle service) {
  // The system only marks the service for deletion; its entry goes once the service has stopped
  // and all open handles to it are closed. The caller therefore still has to pass `service` to
  // CloseHandle.
  return ::DeleteService(AsSc(service)) ? kErrorSuccess : static_cast<long>(::GetLastError());
}

}  // namespace talvor::platform::win32
