// The HTTP server of the Linux build as a module of its own: cpp-httplib, and
// the OpenSSL, zlib and brotli it links, are loaded from talvor-serve.so
// beside the talvor program only when talvor serve runs, so that no other
// command pays for loading them.
#pragma once

#include <cstdint>

#include "http_server.h"

namespace talvor_web {

// The module's one call, as its entry point hands it out. `version` and the
// sizes tell a module of another build, which is refused.
inline constexpr uint32_t kHttpServerModuleVersion = 1;
inline constexpr char kHttpServerModuleEntry[] = "TalvorHttpServerModule";

struct HttpServerModule {
  uint32_t version;
  uint32_t limitsSize;    // sizeof(HttpServerLimits)
  uint32_t requestSize;   // sizeof(HttpRequest)
  uint32_t responseSize;  // sizeof(HttpResponse)
  // A new server; the caller owns it (deleted through HttpServer's destructor).
  HttpServer* (*make)(const HttpServerLimits& limits);
};

}  // namespace talvor_web

extern "C" {
using TalvorHttpServerModuleProc = const talvor_web::HttpServerModule* (*)();
}
