// One HTTP or HTTPS exchange with a server: the upload of the machine report
// and the online look-ups go through it. libcurl on Linux, WinINet on Windows.
#pragma once
#include <cstddef>
#include <string>
namespace talvor::platform {
struct HttpRequest {
  std::string url;                     // "http://..." or "https://..."
  std::string method = "GET";          // "GET" or "POST"
  std::string headers;                 // extra header lines, each ending in "\r\n"
  std::string body;                    // sent with POST
  unsigned timeoutSeconds = 10;        // bounds the whole exchange
  size_t maxAnswerBytes = 1 << 20;     // reading stops here: the answer is cut, not failed
};
struct HttpAnswer {
  bool answered = false;  // a status line arrived and the body was read (up to the limit)
  int status = 0;
  std::string body;
  bool cut = false;       // maxAnswerBytes stopped the read
  std::string error;      // why there is no answer (UTF-8; for the debug log and tests)
};
// One exchange; never throws; follows no redirect. HTTPS certificates are checked against the
// system's store; TALVOR_HTTP_CA_FILE (environment, Linux build) names an extra CA file, which
// the tests point at the certificate they made.
HttpAnswer HttpExchange(const HttpRequest& request);
}  // namespace talvor::platform
