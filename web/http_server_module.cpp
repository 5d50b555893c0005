// Loads the Linux build's HTTP server from talvor-serve.so in the folder of
// the running program (never a search path or the current folder), on the
// first server made.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>

#include "http_server_module.h"

namespace talvor_web {
namespace {

// The folder of the running program, with a trailing slash; empty when the
// system cannot tell it.
std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  const std::string program(path, static_cast<size_t>(length));
  const size_t slash = program.rfind('/');
  return slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
}

const HttpServerModule* LoadModule(std::string* failure) {
  const std::string folder = ProgramFolder();
  if (folder.empty()) {
    *failure = "cannot find the folder of the talvor program to load " TALVOR_SERVE_MODULE;
    return nullptr;
  }
  const std::string path = folder + TALVOR_SERVE_MODULE;
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    *failure = "cannot load " + path + ": " + (why ? why : "unknown error");
    return nullptr;
  }
  const auto entry = reinterpret_cast<TalvorHttpServerModuleProc>(dlsym(library, kHttpServerModuleEntry));
  const HttpServerModule* module = entry ? entry() : nullptr;
  if (!module || module->version != kHttpServerModuleVersion || module->limitsSize != sizeof(HttpServerLimits) ||
      module->requestSize != sizeof(HttpRequest) || module->responseSize != sizeof(HttpResponse) ||
      !module->make) {
    *failure = "cannot use " + path + ": it is not the web server module of this build";
    dlclose(library);
    return nullptr;
  }
  return module;  // stays loaded: the servers it makes run its code
}

}  // namespace

std::unique_ptr<HttpServer> MakeHttpServer(const HttpServerLimits& limits, std::string* error) {
  static std::once_flag once;
  static const HttpServerModule* module = nullptr;
  static std::string failure;
  std::call_once(once, [] { module = LoadModule(&failure); });
  if (!module) {
    if (error) *error = failure;
    return nullptr;
  }
  return std::unique_ptr<HttpServer>(module->make(limits));
}

}  // namespace talvor_web
