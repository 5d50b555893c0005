// The HTTP client of the Windows build, on WinINet: the system's proxy
// settings, HTTP/1.0, the request not kept in the URL cache, HTTPS through
// the secure flag (certificates checked against the system's store).
#include "platform/win32/win32_api.h"

#include <wininet.h>

#include <string>

#include "platform/http.h"

namespace talvor::platform {
namespace {

struct Handle {
  HINTERNET h = nullptr;
  ~Handle() {
    if (h) ::InternetCloseHandle(h);
  }
};

struct Address {
  std::string scheme, host, path;
  INTERNET_PORT port = 80;
};

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Scheme up to the first ":" when a "/" follows it, the host from three
// characters after it up to the next "/", an optional ":port" in the host,
// the path from that "/" on.
bool SplitAddress(const std::string& url, Address* out) {
  size_t hostStart = 0;
  const size_t colon = url.find(':');
  if (colon != std::string::npos && colon + 1 < url.size() && url[colon + 1] == '/') {
    out->scheme = Lower(url.substr(0, colon));
    hostStart = colon + 3;
  } else {
    out->scheme = "http";
  }
  if (out->scheme != "http" && out->scheme != "https") return false;
  if (hostStart > url.size()) return false;
  size_t hostEnd = url.find('/', hostStart);
  if (hostEnd == std::string::npos) hostEnd = url.size();
  std::string host = url.substr(hostStart, hostEnd - hostStart);
  out->path = url.substr(hostEnd);
  out->port = out->scheme == "https" ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  const size_t portColon = host.find(':');
  if (portColon != std::string::npos) {
    const std::string digits = host.substr(portColon + 1);
    unsigned long port = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      port = port * 10 + static_cast<unsigned long>(c - '0');
      if (port > 65535) return false;
    }
    if (digits.empty() || port == 0) return false;
    out->port = static_cast<INTERNET_PORT>(port);
    host.resize(portColon);
  }
  if (host.empty()) return false;
  out->host = host;
  return true;
}

std::string Failure(const char* step) {
  return std::string(step) + " failed (error " + std::to_string(::GetLastError()) + ")";
}

HttpAnswer Exchange(const HttpRequest& request) {
  HttpAnswer answer;
  Address address;
  if (!SplitAddress(request.url, &address)) {
    answer.error = "not an http:// or https:// address: " + request.url;
    return answer;
  }
  const bool post = request.method == "POST";
  if (!post && request.method != "GET") {
    answer.error = "unsupported method: " + request.method;
    return answer;
  }
  const DWORD start = ::GetTickCount();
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
  connection.h = ::InternetConnectA(internet.h, address.host.c_str(), address.port, nullptr, nullptr,
                                    INTERNET_SERVICE_HTTP, 0, 0);
  if (!connection.h) {
    answer.error = Failure("InternetConnectA");
    return answer;
  }
  DWORD flags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_FORMS_SUBMIT |
                INTERNET_FLAG_NO_AUTO_REDIRECT;
  if (address.scheme == "https") flags |= INTERNET_FLAG_SECURE;
  const std::string path = address.path.empty() ? "/" : address.path;
  http.h = ::HttpOpenRequestA(connection.h, post ? "POST" : "GET", path.c_str(), "HTTP/1.0", nullptr, nullptr,
                              flags, 0);
  if (!http.h) {
    answer.error = Failure("HttpOpenRequestA");
    return answer;
  }
  size_t lineStart = 0;
  while (lineStart < request.headers.size()) {
    size_t end = request.headers.find("\r\n", lineStart);
    if (end == std::string::npos) end = request.headers.size();
    const std::string line = request.headers.substr(lineStart, end - lineStart) + "\r\n";
    if (line.size() > 2 &&
        !::HttpAddRequestHeadersA(http.h, line.c_str(), static_cast<DWORD>(line.size()),
                                  HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE)) {
      answer.error = Failure("HttpAddRequestHeadersA");
      return answer;
    }
    lineStart = end + 2;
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
  if (!::HttpQueryInfoA(http.h, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &statusSize, nullptr) ||
      status == 0) {
    answer.error = Failure("HttpQueryInfoA");
    return answer;
  }
  answer.status = static_cast<int>(status);
  char piece[4096];
  for (;;) {
    if (::GetTickCount() - start > budget) {
      answer.error = "the answer took longer than " + std::to_string(request.timeoutSeconds) + " seconds";
      return answer;
    }
    DWORD got = 0;
    if (!::InternetReadFile(http.h, piece, sizeof piece, &got)) {
      answer.error = Failure("InternetReadFile");
      return answer;
    }
    if (got == 0) break;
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

HttpAnswer HttpExchange(const HttpRequest& request) {
  try {
    return Exchange(request);
  } catch (...) {
    HttpAnswer answer;
    answer.error = "out of memory";
    return answer;
  }
}

}  // namespace talvor::platform
