// Facts of the running system: version, user, environment, folders, memory,
// clock, the engine's own module and its string table.
#include <cstring>
#include <string>
#include <vector>

// The shell declares the Active Desktop object only after WinINet.
#include <winsock2.h>
#include <windows.h>
#include <wininet.h>

#include "platform/win32/backend.h"

#include <ws2spi.h>
#include "platform/win32/com_scope.h"
#include "platform/win32/security_win32.h"
#include "platform/win32/win32_text.h"

namespace talvor::platform::win32 {
namespace {

SystemTime ToSystemTime(const SYSTEMTIME& t) {
  SystemTime out;
  out.year = t.wYear;
  out.month = t.wMonth;
  out.dayOfWeek = t.wDayOfWeek;
  out.day = t.wDay;
  out.hour = t.wHour;
  out.minute = t.wMinute;
  out.second = t.wSecond;
  out.milliseconds = t.wMilliseconds;
  return out;
}

std::string ModuleFileName(HMODULE module) {
  return GrowingText(
      [&](char* buffer, DWORD size) {
        DWORD n = ::GetModuleFileNameA(module, buffer, size);
        // A truncated name fills the buffer exactly; ask for a larger one.
        return n >= size ? size : n;
      });
}

}  // namespace

HMODULE EngineModule() {
  HMODULE module = nullptr;
  // Any address inside this module names it: Talvor.dll when the backend is
  // linked into the engine library, the program itself when linked statically.
  ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&EngineModule), &module);
  return module;
}

OsVersion Win32SystemInfo::GetVersion() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof(info);
  OsVersion out;
  if (::GetVersionExA(&info)) {
    out.platformId = info.dwPlatformId;
    out.major = info.dwMajorVersion;
    out.minor = info.dwMinorVersion;
    // The 9x family keeps major and minor version in the build number's high word.
    out.build = info.dwPlatformId == VER_PLATFORM_WIN32_NT ? info.dwBuildNumber
                                                           : (info.dwBuildNumber & 0xFFFF);
    out.servicePack = info.szCSDVersion;
  }
  return out;
}

std::string Win32SystemInfo::GetUserName() {
  char buffer[257] = {};
  DWORD size = sizeof(buffer);
  return ::GetUserNameA(buffer, &size) ? std::string(buffer) : std::string();
}

std::string Win32SystemInfo::GetComputerName() {
  char buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof(buffer);
  return ::GetComputerNameA(buffer, &size) ? std::string(buffer) : std::string();
}

std::string Win32SystemInfo::ExpandEnvironmentStrings(const std::string& text) {
  if (text.empty()) return text;
  // The result counts the terminating NUL; on a double-byte system it may
  // count wide characters, so the buffer keeps room to spare.
  std::string expanded = GrowingText([&](char* buffer, DWORD size) {
    DWORD n = ::ExpandEnvironmentStringsA(text.c_str(), buffer, size);
    return n == 0 ? 0 : (n <= size ? static_cast<DWORD>(strlen(buffer)) : n * 2);
  });
  return expanded.empty() ? text : expanded;
}

bool Win32SystemInfo::GetEnvironmentVariable(const std::string& name, std::string* value) {
  ::SetLastError(ERROR_SUCCESS);
  char probe[1];
  DWORD needed = ::GetEnvironmentVariableA(name.c_str(), probe, 0);
  if (needed == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
    value->clear();
    return true;
  }
  std::string buffer(needed + 1, '\0');
  DWORD n = ::GetEnvironmentVariableA(name.c_str(), &buffer[0], static_cast<DWORD>(buffer.size()));
  if (n >= buffer.size()) return false;
  buffer.resize(n);
  *value = buffer;
  return true;
}

MemoryStatus Win32SystemInfo::GetMemoryStatus() {
  MEMORYSTATUS status{};
  status.dwLength = sizeof(status);
  ::GlobalMemoryStatus(&status);
  MemoryStatus out;
  out.memoryLoad = status.dwMemoryLoad;
  out.totalPhysical = status.dwTotalPhys;
  out.availablePhysical = status.dwAvailPhys;
  out.totalPageFile = status.dwTotalPageFile;
  out.availablePageFile = status.dwAvailPageFile;
  out.totalVirtual = status.dwTotalVirtual;
  out.availableVirtual = status.dwAvailVirtual;
  return out;
}

SystemTime Win32SystemInfo::GetLocalTime() {
  SYSTEMTIME t{};
  ::GetLocalTime(&t);
  return ToSystemTime(t);
}

SystemTime Win32SystemInfo::GetSystemTime() {
  SYSTEMTIME t{};
  ::GetSystemTime(&t);
  return ToSystemTime(t);
}

uint32_t Win32SystemInfo::GetTickCount() { return ::GetTickCount(); }

uint32_t Win32SystemInfo::GetAnsiCodePage() { return ::GetACP(); }

std::string Win32SystemInfo::GetWindowsDirectory() {
  return GrowingText([](char* buffer, DWORD size) { return ::GetWindowsDirectoryA(buffer, size); });
}

std::string Win32SystemInfo::GetSystemDirectory() {
  return GrowingText([](char* buffer, DWORD size) { return ::GetSystemDirectoryA(buffer, size); });
}

std::string Win32SystemInfo::GetTempPath() {
  return GrowingText([](char* buffer, DWORD size) { return ::GetTempPathA(size, buffer); });
}

std::string Win32SystemInfo::GetCurrentDirectory() {
  return GrowingText([](char* buffer, DWORD size) { return ::GetCurrentDirectoryA(size, buffer); });
}

std::string Win32SystemInfo::GetHostExecutablePath() { return ModuleFileName(nullptr); }

std::string Win32SystemInfo::GetEngineFolder() {
  std::string path = ModuleFileName(EngineModule());
  size_t slash = path.find_last_of('\\');
  if (slash == std::string::npos) return path.empty() ? path : path + "\\";
  return path.substr(0, slash + 1);
}

bool Win32SystemInfo::GetSpecialFolder(uint32_t csidl, bool create, std::string* path) {
  char buffer[MAX_PATH + 1] = {};
  if (::SHGetSpecialFolderPathA(nullptr, buffer, static_cast<int>(csidl), create ? TRUE : FALSE)) {
    *path = buffer;
    return true;
  }
  // Some shells answer only through the item-id form.
  LPITEMIDLIST list = nullptr;
  if (SUCCEEDED(::SHGetSpecialFolderLocation(nullptr, static_cast<int>(csidl), &list)) && list) {
    const bool ok = ::SHGetPathFromIDListA(list, buffer) != FALSE && buffer[0] != '\0';
    ::CoTaskMemFree(list);
    if (ok) {
      *path = buffer;
      return true;
    }
  }
  // Not asked to create it, a folder that does not exist yet is still named
  // (a scan looks folders up without making them).
  if (!create && SUCCEEDED(::SHGetFolderPathA(nullptr, static_cast<int>(csidl) | CSIDL_FLAG_DONT_VERIFY,
                                              nullptr, SHGFP_TYPE_CURRENT, buffer)) &&
      buffer[0] != '\0') {
    *path = buffer;
    return true;
  }
  return false;
}

int Win32SystemInfo::EnableDebugPrivilege() { return win32::EnableDebugPrivilege(); }

bool Win32SystemInfo::LoadStringResource(uint32_t id, std::string* text) {
  HMODULE module = EngineModule();
  // 256 bytes first; a text that fills the buffer to within two bytes may
  // have been cut, so it is loaded again into 512, 768, ... bytes.
  for (int size = 256; size <= 65536; size += 256) {
    std::string buffer(static_cast<size_t>(size), '\0');
    int n = ::LoadStringA(module, id, &buffer[0], size);
    if (n <= 0) return false;
    if (n < size - 2) {
      buffer.resize(static_cast<size_t>(n));
      *text = buffer;
      return true;
    }
  }
  return false;
}

void Win32SystemInfo::OutputDebugString(const std::string& text) { ::OutputDebugStringA(text.c_str()); }

bool Win32SystemInfo::RunHidden(const std::string& commandLine, uint32_t timeoutMs) {
  if (commandLine.empty()) return false;
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  // CreateProcessA may write into the command line, so it gets a copy.
  std::string mutableLine = commandLine;
  if (!::CreateProcessA(nullptr, &mutableLine[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &process)) {
    return false;
  }
  ::WaitForSingleObject(process.hProcess, timeoutMs);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

}  // namespace talvor::platform::win32

// ---------------------------------------------------------------------------
// The Winsock provider catalogue.
namespace talvor::platform::win32 {

long Win32SystemInfo::EnumWinsockProviders(std::vector<WinsockProvider>* providers) {
  providers->clear();
  DWORD size = 0;
  INT error = 0;
  if (::WSCEnumProtocols(nullptr, nullptr, &size, &error) != SOCKET_ERROR || error != WSAENOBUFS)
    return error ? error : kErrorSuccess;
  std::vector<char> buffer(size);
  auto* infos = reinterpret_cast<WSAPROTOCOL_INFOW*>(buffer.data());
  const int count = ::WSCEnumProtocols(nullptr, infos, &size, &error);
  if (count == SOCKET_ERROR) return error;
  for (int i = 0; i < count; ++i) {
    const WSAPROTOCOL_INFOW& info = infos[i];
    WinsockProvider p;
    wchar_t path[MAX_PATH + 1] = {};
    INT pathLength = MAX_PATH;
    INT pathError = 0;
    GUID id = info.ProviderId;
    // A provider whose path cannot be read keeps an empty path.
    if (::WSCGetProviderPath(&id, path, &pathLength, &pathError) == 0) p.path = WideToAnsi(path);
    p.protocolName = WideToAnsi(info.szProtocol);
    static_assert(sizeof(GUID) == sizeof(p.providerId), "GUID size");
    std::memcpy(p.providerId, &info.ProviderId, sizeof(p.providerId));
    p.catalogEntryId = info.dwCatalogEntryId;
    p.chainLength = info.ProtocolChain.ChainLen;
    p.serviceFlags1 = info.dwServiceFlags1;
    p.providerFlags = info.dwProviderFlags;
    p.addressFamily = info.iAddressFamily;
    p.socketType = info.iSocketType;
    p.protocol = info.iProtocol;
    providers->push_back(std::move(p));
  }
  return kErrorSuccess;
}

}  // namespace talvor::platform::win32

// ---------------------------------------------------------------------------
// The active desktop.

namespace talvor::platform::win32 {
namespace {

template <size_t N>
void PutWide(WCHAR (&field)[N], const std::string& text) {
  const std::wstring wide = AnsiToWide(text);
  const size_t n = wide.size() < N - 1 ? wide.size() : N - 1;
  std::memcpy(field, wide.data(), n * sizeof(WCHAR));
  field[n] = 0;
}

}  // namespace

bool Win32SystemInfo::UncheckDesktopComponent(const std::string& source, const std::string& friendlyName,
                                              const std::string& subscribedUrl) {
  ComScope com;
  bool done = false;
  SHELLFLAGSTATE state{};
  ::SHGetSettings(&state, SSF_DESKTOPHTML);
  IActiveDesktop* desktop = nullptr;
  if (state.fDesktopHTML &&
      SUCCEEDED(::CoCreateInstance(CLSID_ActiveDesktop, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveDesktop,
                                   reinterpret_cast<void**>(&desktop))) &&
      desktop) {
    // Only the texts are set: the component named by them is unchecked.
    COMPONENT component;
    std::memset(&component, 0, sizeof component);
    component.dwSize = sizeof component;
    PutWide(component.wszSource, source);
    PutWide(component.wszFriendlyName, friendlyName);
    PutWide(component.wszSubscribedURL, subscribedUrl);
    constexpr DWORD kEveryElement = 32767;
    constexpr DWORD kApplyAll = 7;  // save, regenerate the HTML, refresh
    done = SUCCEEDED(desktop->ModifyDesktopItem(&component, kEveryElement)) &&
           SUCCEEDED(desktop->ApplyChanges(kApplyAll));
    desktop->Release();
  }
  return done;
}

}  // namespace talvor::platform::win32
