// The HTTP client of the Linux build, on libcurl. The library is loaded on
// the first exchange rather than linked: most runs never speak HTTP, and
// libcurl with the libraries it links would cost every start.
#include <curl/curl.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/http.h"
#include "platform/http_request_checks.h"
#include "platform/machine/loaded_library.h"

namespace talvor::platform {
namespace {

// The libcurl calls used here, resolved once from the loaded library.
struct Curl {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  curl_version_info_data* (*version_info)(CURLversion);
};

// Null with `error` set when libcurl cannot be loaded; loaded and
// initialised once per process and kept.
const Curl* LoadCurl(std::string* error) {
  static std::once_flag once;
  static Curl curl;
  static const Curl* loaded = nullptr;
  static std::string failure;
  std::call_once(once, [] {
    void* library = machine::LoadLibraryFile(TALVOR_CURL_LIBRARY, &failure);
    if (!library) return;
    if (!machine::ResolveEntry(library, "curl_global_init", &curl.global_init) ||
        !machine::ResolveEntry(library, "curl_easy_init", &curl.easy_init) ||
        !machine::ResolveEntry(library, "curl_easy_setopt", &curl.easy_setopt) ||
        !machine::ResolveEntry(library, "curl_easy_perform", &curl.easy_perform) ||
        !machine::ResolveEntry(library, "curl_easy_getinfo", &curl.easy_getinfo) ||
        !machine::ResolveEntry(library, "curl_easy_cleanup", &curl.easy_cleanup) ||
        !machine::ResolveEntry(library, "curl_easy_strerror", &curl.easy_strerror) ||
        !machine::ResolveEntry(library, "curl_slist_append", &curl.slist_append) ||
        !machine::ResolveEntry(library, "curl_slist_free_all", &curl.slist_free_all) ||
        !machine::ResolveEntry(library, "curl_version_info", &curl.version_info)) {
      failure = "cannot use " TALVOR_CURL_LIBRARY ": a libcurl call is missing";
      return;
    }
    curl.global_init(CURL_GLOBAL_DEFAULT);
    loaded = &curl;
  });
  if (!loaded) *error = failure;
  return loaded;
}

struct Reading {
  std::string* body;
  size_t limit;
  bool cut = false;
};

// Keeps what fits below the limit; returning less than offered stops the
// transfer, which is how a cut answer ends.
size_t KeepBody(char* data, size_t size, size_t count, void* user) {
  auto* reading = static_cast<Reading*>(user);
  const size_t offered = size * count;
  const size_t room = reading->limit - reading->body->size();
  if (offered <= room) {
    reading->body->append(data, offered);
    return offered;
  }
  reading->body->append(data, room);
  reading->cut = true;
  return 0;
}

struct CurlHandles {
  const Curl& lib;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  ~CurlHandles() {
    if (headers) lib.slist_free_all(headers);
    if (easy) lib.easy_cleanup(easy);
  }
};

HttpAnswer Exchange(const HttpRequest& request) {
  HttpAnswer answer;
  // Checked as the Windows build checks it, although libcurl splits the
  // address itself: both builds send to the same addresses.
  http_checks::HttpAddress address;
  answer.error = http_checks::RequestFault(request, &address);
  if (!answer.error.empty()) return answer;
  const bool post = request.method == "POST";
  const Curl* lib = LoadCurl(&answer.error);
  if (!lib) return answer;

  CurlHandles handles{*lib};
  handles.easy = lib->easy_init();
  if (!handles.easy) {
    answer.error = "curl_easy_init failed";
    return answer;
  }
  CURL* curl = handles.easy;
  char errorText[CURL_ERROR_SIZE] = {0};
  Reading reading{&answer.body, request.maxAnswerBytes};

  lib->easy_setopt(curl, CURLOPT_URL, request.url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
  lib->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  lib->easy_setopt(curl, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
  lib->easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  lib->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  lib->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  lib->easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  lib->easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(request.timeoutSeconds));
  lib->easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepBody);
  lib->easy_setopt(curl, CURLOPT_WRITEDATA, &reading);
  lib->easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  lib->easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* extraCa = std::getenv("TALVOR_HTTP_CA_FILE"); extraCa && *extraCa) {
    // The extra file is read besides the system's certificate folder, not
    // instead of it.
    lib->easy_setopt(curl, CURLOPT_CAINFO, extraCa);
    const curl_version_info_data* info = lib->version_info(CURLVERSION_NOW);
    const char* systemFolder = info && info->capath ? info->capath : "/etc/ssl/certs";
    lib->easy_setopt(curl, CURLOPT_CAPATH, systemFolder);
  }
  if (post) {
    lib->easy_setopt(curl, CURLOPT_POST, 1L);
    lib->easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    lib->easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    lib->easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  for (const std::string& line : http_checks::HeaderLines(request.headers)) {
    curl_slist* grown = lib->slist_append(handles.headers, line.c_str());
    if (!grown) {
      answer.error = "out of memory for the request headers";
      return answer;
    }
    handles.headers = grown;
  }
  if (handles.headers) lib->easy_setopt(curl, CURLOPT_HTTPHEADER, handles.headers);

  const CURLcode code = lib->easy_perform(curl);
  long status = 0;
  lib->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  answer.status = static_cast<int>(status);
  answer.cut = reading.cut;
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && reading.cut)) {
    answer.answered = status > 0;
    if (!answer.answered) answer.error = "no status line";
    return answer;
  }
  answer.error = errorText[0] ? errorText : lib->easy_strerror(code);
  return answer;
}

}  // namespace

HttpAnswer HttpExchange(const HttpRequest& request) { return http_checks::GuardedExchange(request, Exchange); }

}  // namespace talvor::platform
