// The HTTP client of the Linux build, on libcurl.
#include <curl/curl.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/http.h"
#include "platform/http_request_checks.h"

namespace talvor::platform {
namespace {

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
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  ~CurlHandles() {
    if (headers) curl_slist_free_all(headers);
    if (easy) curl_easy_cleanup(easy);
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
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  CurlHandles handles;
  handles.easy = curl_easy_init();
  if (!handles.easy) {
    answer.error = "curl_easy_init failed";
    return answer;
  }
  CURL* curl = handles.easy;
  char errorText[CURL_ERROR_SIZE] = {0};
  Reading reading{&answer.body, request.maxAnswerBytes};

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(request.timeoutSeconds));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reading);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* extraCa = std::getenv("TALVOR_HTTP_CA_FILE"); extraCa && *extraCa) {
    // The extra file is read besides the system's certificate folder, not
    // instead of it.
    curl_easy_setopt(curl, CURLOPT_CAINFO, extraCa);
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    const char* systemFolder = info && info->capath ? info->capath : "/etc/ssl/certs";
    curl_easy_setopt(curl, CURLOPT_CAPATH, systemFolder);
  }
  if (post) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  for (const std::string& line : http_checks::HeaderLines(request.headers)) {
    curl_slist* grown = curl_slist_append(handles.headers, line.c_str());
    if (!grown) {
      answer.error = "out of memory for the request headers";
      return answer;
    }
    handles.headers = grown;
  }
  if (handles.headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handles.headers);

  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  answer.status = static_cast<int>(status);
  answer.cut = reading.cut;
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && reading.cut)) {
    answer.answered = status > 0;
    if (!answer.answered) answer.error = "no status line";
    return answer;
  }
  answer.error = errorText[0] ? errorText : curl_easy_strerror(code);
  return answer;
}

}  // namespace

HttpAnswer HttpExchange(const HttpRequest& request) { return http_checks::GuardedExchange(request, Exchange); }

}  // namespace talvor::platform
