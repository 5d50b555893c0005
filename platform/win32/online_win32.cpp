// The connection state and page fetch of the online file-result lookup:
// InternetGetConnectedState, GetAdaptersInfo, and URLDownloadToFileA into a
// temporary answer file "gfi_<tick>.tmp" in the temporary folder, of which
// only the first bytes are read before it is deleted. A small status callback
// learns the HTTP status (URLDownloadToFileA saves error pages as if they
// were answers) and ends a download that runs past its time.
#include "platform/win32/backend.h"
#include "platform/win32/com_scope.h"

#include <iphlpapi.h>
#include <objbase.h>
#include <urlmon.h>
#include <wininet.h>

#include <cstdio>
#include <vector>

namespace talvor::platform::win32 {
namespace {

using GetAdaptersInfoFn = DWORD(WINAPI*)(PIP_ADAPTER_INFO, PULONG);
using DownloadToFileFn = HRESULT(WINAPI*)(IUnknown*, LPCSTR, LPCSTR, DWORD, IBindStatusCallback*);

constexpr ULONG kFirstAdapterBuffer = 640;

FARPROC Entry(const char* library, const char* name) {
  HMODULE module = ::LoadLibraryA(library);
  return module ? ::GetProcAddress(module, name) : nullptr;
}

// Watches one download: keeps the HTTP status the server sent and asks the
// download to stop once its time is over. Lives on the caller's stack for
// the one synchronous call, so its reference count is not used to free it.
class DownloadWatch final : public IBindStatusCallback, public IHttpNegotiate, public IServiceProvider {
 public:
  explicit DownloadWatch(unsigned timeoutSeconds)
      : m_start(::GetTickCount()), m_limit(static_cast<DWORD>(timeoutSeconds) * 1000) {}
  DWORD Status() const { return m_status; }
  bool TimedOut() const { return m_timedOut; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IBindStatusCallback))
      *out = static_cast<IBindStatusCallback*>(this);
    else if (IsEqualIID(iid, IID_IHttpNegotiate))
      *out = static_cast<IHttpNegotiate*>(this);
    else if (IsEqualIID(iid, IID_IServiceProvider))
      *out = static_cast<IServiceProvider*>(this);
    else
      return E_NOINTERFACE;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  // IServiceProvider: the download asks for the HTTP negotiation through it.
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID, REFIID iid, void** out) override {
    return QueryInterface(iid, out);
  }

  // IHttpNegotiate
  HRESULT STDMETHODCALLTYPE BeginningTransaction(LPCWSTR, LPCWSTR, DWORD, LPWSTR* extra) override {
    if (extra) *extra = nullptr;
    return Continue();
  }
  HRESULT STDMETHODCALLTYPE OnResponse(DWORD code, LPCWSTR, LPCWSTR, LPWSTR* extra) override {
    if (extra) *extra = nullptr;
    m_status = code;
    return Continue();
  }

  // IBindStatusCallback
  HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding*) override { return Continue(); }
  HRESULT STDMETHODCALLTYPE GetPriority(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG, ULONG, ULONG, LPCWSTR) override { return Continue(); }
  HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD*, BINDINFO*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }

 private:
  HRESULT Continue() {
    if (::GetTickCount() - m_start <= m_limit) return S_OK;
    m_timedOut = true;
    return E_ABORT;
  }

  DWORD m_start;
  DWORD m_limit;
  DWORD m_status = 0;
  bool m_timedOut = false;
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
  DownloadWatch watch(timeoutSeconds);
  const HRESULT rc = download(nullptr, url.c_str(), answerFile.c_str(), 0, &watch);
  if (FAILED(rc) || watch.TimedOut()) {
    ::DeleteFileA(answerFile.c_str());  // a partial file, if any
    return false;
  }
  // An error page (404, 500 ...) or a redirect is no answer, whatever its
  // text; a download that reported no status (not HTTP) counts as answered.
  const DWORD status = watch.Status();
  const bool success = status == 0 || (status >= 200 && status <= 299);
  const bool read = success && ReadHead(answerFile, maxBytes, head);
  ::DeleteFileA(answerFile.c_str());
  if (!read) head->clear();
  return read;
}

}  // namespace talvor::platform::win32
