// What both HTTP clients (libcurl on Linux, WinINet on Windows) do alike
// before and around an exchange: check the request, split its address, list
// its header lines and keep every fault inside the exchange. Plain C++, so
// that the two backends accept and refuse the same requests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/http.h"

namespace talvor::platform::http_checks {

struct HttpAddress {
  bool secure = false;  // "https://"
  std::string host;
  uint16_t port = 80;
  std::string path;  // from the "/" after the host on; empty when there is none
};

// "http://" or "https://" (the scheme without regard to case), the host up
// to the next "/", an optional ":port" in it (decimal, 1 to 65535; else 443
// for HTTPS and 80 for HTTP), the path from that "/" on. False for any other
// scheme, an address without one, an empty host or a bad port.
inline bool SplitHttpAddress(const std::string& url, HttpAddress* out) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos || url.compare(colon + 1, 2, "//") != 0) return false;
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (scheme != "http" && scheme != "https") return false;
  const size_t hostStart = colon + 3;
  size_t hostEnd = url.find('/', hostStart);
  if (hostEnd == std::string::npos) hostEnd = url.size();
  std::string host = url.substr(hostStart, hostEnd - hostStart);
  HttpAddress address;
  address.secure = scheme == "https";
  address.port = address.secure ? 443 : 80;
  address.path = url.substr(hostEnd);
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
    address.port = static_cast<uint16_t>(port);
    host.resize(portColon);
  }
  if (host.empty()) return false;
  address.host = host;
  *out = address;
  return true;
}

// Empty when the request can go out (its address split into *address), else
// why not.
inline std::string RequestFault(const HttpRequest& request, HttpAddress* address) {
  if (!SplitHttpAddress(request.url, address)) return "not an http:// or https:// address: " + request.url;
  if (request.method != "POST" && request.method != "GET") return "unsupported method: " + request.method;
  return std::string();
}

// The request's extra header lines without their CR LF; empty lines left out.
inline std::vector<std::string> HeaderLines(const std::string& headers) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find("\r\n", start);
    if (end == std::string::npos) end = headers.size();
    if (end > start) lines.push_back(headers.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Runs one exchange; a fault inside (only memory can run out) is an answer
// without status.
template <typename Exchange>
HttpAnswer GuardedExchange(const HttpRequest& request, Exchange exchange) {
  try {
    return exchange(request);
  } catch (...) {
    HttpAnswer answer;
    answer.error = "out of memory";
    return answer;
  }
}

}  // namespace talvor::platform::http_checks
