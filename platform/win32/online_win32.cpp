// The connection state and page fetch of the online file-result lookup:
// InternetGetConnectedState, GetAdaptersInfo, and URLDownloadToFileA into a
// temporary answer file "gfi_<tick>.tmp" in the temporary folder, of which
// only the first bytes are read before it is deleted.
#include "platform/win32/backend.h"

#include <iphlpapi.h>
#include <objbase.h>
#include <wininet.h>

#include <cstdio>
#include <vector>

namespace talvor::platform::win32 {
namespace {

using GetAdaptersInfoFn = DWORD(WINAPI*)(PIP_ADAPTER_INFO, PULONG);
using DownloadToFileFn = HRESULT(WINAPI*)(IUnknown*, LPCSTR, LPCSTR, DWORD, void*);

constexpr ULONG kFirstAdapterBuffer = 640;

FARPROC Entry(const char* library, const char* name) {
  HMODULE module = ::LoadLibraryA(library);
  return module ? ::GetProcAddress(module, name) : nullptr;
}

// COM for this thread while the download runs.
class ComScope {
 public:
  ComScope() : m_initialised(SUCCEEDED(::CoInitialize(nullptr))) {}
  ~ComScope() {
    if (m_initialised) ::CoUninitialize();
  }

 private:
  bool m_initialised;
};

// The first `maxBytes` bytes of the file; false when they cannot all be read.
bool ReadHead(const std::string& path, size_t maxBytes, std::string* head) {
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const DWORD size = ::GetFileSize(file, nullptr);
  bool read = false;
  if (size != INVALID_FILE_SIZE) {
    const DWORD wanted = size < maxBytes ? size : static_cast<DWORD>(maxBytes);
    head->assign(wanted, '\0');
    DWORD got = 0;
    read = wanted == 0 || (::ReadFile(file, &(*head)[0], wanted, &got, nullptr) && got == wanted);
  }
  ::CloseHandle(file);
  if (!read) head->clear();
  return read;
}

}  // namespace

bool Win32Network::GetConnectedState(uint32_t* flags) {
  DWORD state = 0;
  const BOOL connected = ::InternetGetConnectedState(&state, 0);
  *flags = state;
  return connected != FALSE;
}

long Win32Network::GetAdapterGateways(std::vector<std::string>* gateways) {
  gateways->clear();
  auto getAdapters = reinterpret_cast<GetAdaptersInfoFn>(Entry("iphlpapi.dll", "GetAdaptersInfo"));
  if (!getAdapters) return kErrorCallNotImplemented;
  ULONG size = kFirstAdapterBuffer;
  std::vector<unsigned char> buffer(size);
  DWORD rc = getAdapters(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &size);
  if (rc == ERROR_BUFFER_OVERFLOW) {
    buffer.assign(size, 0);
    rc = getAdapters(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &size);
  }
  if (rc != NO_ERROR) return static_cast<long>(rc);
  for (auto* adapter = reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()); adapter; adapter = adapter->Next)
    gateways->push_back(adapter->GatewayList.IpAddress.String);
  return kErrorSuccess;
}

bool Win32Network::FetchPageHead(const std::string& url, size_t maxBytes, unsigned timeoutSeconds,
                                 std::string* head) {
  head->clear();
  auto download = reinterpret_cast<DownloadToFileFn>(Entry("urlmon.dll", "URLDownloadToFileA"));
  if (!download) return false;
  ComScope com;
  char folder[MAX_PATH + 1] = {};
  const DWORD length = ::GetTempPathA(sizeof folder, folder);
  if (length == 0 || length >= sizeof folder) return false;
  char name[32];
  std::snprintf(name, sizeof name, "gfi_%08d.tmp", static_cast<int>(::GetTickCount()));
  const std::string answerFile = std::string(folder) + name;
  if (FAILED(download(nullptr, url.c_str(), answerFile.c_str(), 0, nullptr))) return false;
  const bool read = ReadHead(answerFile, maxBytes, head);
  ::DeleteFileA(answerFile.c_str());
  return read;
}

}  // namespace talvor::platform::win32
