// The HTTP client of the Windows build, on WinINet: the system's proxy
// settings, HTTP/1.0, the request not kept in the URL cache, HTTPS through
// the secure flag (certificates checked against the system's store).
#include "platform/win32/win32_api.h"

#include <wininet.h>

#include <string>

#include "platform/http.h"
#include "platform/http_request_checks.h"

namespace talvor::platform {
namespace {

// Owns one WinINet handle and closes it when the scope ends, so the early returns in Exchange need
// no cleanup of their own. Exchange declares internet, connection and http in that order; they are
// destroyed in reverse, the request before its connection and the connection before the session.
struct Handle {
  HINTERNET h = nullptr;
  ~Handle() {
    if (h) ::InternetCloseHandle(h);
  }
};

// Reads the thread's last error, so call it directly after the failed step; another system call in
// between could replace the code.
std::string Failure(const char* step) {
  return std::string(step) + " failed (error " + std::to_string(::GetLastError()) + ")";
}

HttpAnswer Exchange(const HttpRequest& request) {
  HttpAnswer answer;
  http_checks::HttpAddress address;
  answer.error = http_checks::RequestFault(request, &address);
  if (!answer.error.empty()) return answer;
  const bool post = request.method == "POST";
  const DWORD start = ::GetTickCount();
  // Milliseconds for the whole exchange: 30 seconds become 30000. The same figure serves as the
  // timeout of each phase and as the limit of the read loop.
  const DWORD budget = request.timeoutSeconds * 1000u;

  Handle internet, connection, http;
  internet.h = ::InternetOpenA(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!internet.h) {
    answer.error = Failure("InternetOpenA");
    return answer;
  }
  DWORD timeout = budget;
  ::InternetSetOptionA(internet.h, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
  ::InternetSetOptionA(internet.h, INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof timeout);
  ::InternetSetOptionA(internet.h, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
  connection.h = ::InternetConnectA(internet.h, address.host.c_str(), static_cast<INTERNET_PORT>(address.port),
                                    nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  if (!connection.h) {
    answer.error = Failure("InternetConnectA");
    return answer;
  }
  // Without automatic redirects a 3xx reply comes back to the caller as its own status instead of
  // being followed.
  DWORD flags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_FORMS_SUBMIT |
                INTERNET_FLAG_NO_AUTO_REDIRECT;
  if (address.secure) flags |= INTERNET_FLAG_SECURE;
  const std::string path = address.path.empty() ? "/" : address.path;
  http.h = ::HttpOpenRequestA(connection.h, post ? "POST" : "GET", path.c_str(), "HTTP/1.0", nullptr, nullptr,
                              flags, 0);
  if (!http.h) {
    answer.error = Failure("HttpOpenRequestA");
    return answer;
  }
  for (const std::string& header : http_checks::HeaderLines(request.headers)) {
    const std::string line = header + "\r\n";
    // Adds the header, or replaces one of the same name, so a repeated name ends up with its last
    // value.
    if (!::HttpAddRequestHeadersA(http.h, line.c_str(), static_cast<DWORD>(line.size()),
                                  HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE)) {
      answer.error = Failure("HttpAddRequestHeadersA");
      return answer;
    }
  }
  void* body = post ? const_cast<char*>(request.body.data()) : nullptr;
  const DWORD bodySize = post ? static_cast<DWORD>(request.body.size()) : 0;
  if (!::HttpSendRequestA(http.h, nullptr, 0, body, bodySize) &&
      ::GetLastError() != ERROR_HTTP_REDIRECT_NEEDS_CONFIRMATION) {
    answer.error = Failure("HttpSendRequestA");
    return answer;
  }
  DWORD status = 0;
  DWORD statusSize = sizeof status;
  // The number flag makes WinINet write a DWORD instead of text, which is why the buffer is the
  // status variable itself.
  if (!::HttpQueryInfoA(http.h, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &statusSize, nullptr) ||
      status == 0) {
    answer.error = Failure("HttpQueryInfoA");
    return answer;
  }
  answer.status = static_cast<int>(status);
  char piece[4096];
  for (;;) {
    // Unsigned subtraction gives the right elapsed time even when the tick counter wraps to zero.
    // The check runs between reads, so it does not interrupt a read that is already waiting.
    if (::GetTickCount() - start > budget) {
      answer.error = "the answer took longer than " + std::to_string(request.timeoutSeconds) + " seconds";
      return answer;
    }
    DWORD got = 0;
    if (!::InternetReadFile(http.h, piece, sizeof piece, &got)) {
      answer.error = Failure("InternetReadFile");
      return answer;
    }
    // A successful read of zero bytes marks the end of the answer.
    if (got == 0) break;
    // With a limit of 10000 and full pieces of 4096, two reads leave room for 1808 bytes; the
    // third is shortened to that and marks the answer as cut. An answer of exactly the limit is
    // not marked, because the next read then returns zero bytes.
    const size_t room = request.maxAnswerBytes - answer.body.size();
    if (got > room) {
      answer.body.append(piece, room);
      answer.cut = true;
      break;
    }
    answer.body.append(piece, got);
  }
  answer.answered = true;
  return answer;
}

}  // namespace

HttpAnswer HttpExchange(const HttpRequest& request) { return http_checks::GuardedExchange(request, Exchange); }

}  // namespace talvor::platform
