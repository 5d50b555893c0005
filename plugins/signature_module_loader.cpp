// The signature check of the shipped libtalvor.so: the OpenSSL code lives in
// talvor-signatures.so in libtalvor.so's own folder and is loaded on the first
// file that exists and must be checked. The module is found only there (the
// folder of the loaded libtalvor.so, never a search path or the current
// folder). When it cannot be loaded, every check answers "cannot tell", as
// the engine sees it without the trust library, and each machine's warnings
// say why, once.
#include <dlfcn.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <string>

#include "plugins/signature_module.h"
#include "plugins/trust_logic.h"

namespace talvor::plugins {
namespace {

// The file this code was loaded from, as an absolute path; empty when it
// cannot be told. dladdr gives the name the object was opened by, which is
// relative when it was opened so: the process's map of loaded files then
// gives the absolute one.
std::string ThisObjectPath() {
  Dl_info info{};
  const void* address = reinterpret_cast<const void*>(&ThisObjectPath);
  if (dladdr(address, &info) && info.dli_fname && info.dli_fname[0] == '/') return info.dli_fname;
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return {};
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  std::string found;
  char line[4096];
  while (found.empty() && std::fgets(line, sizeof line, maps)) {
    uintptr_t low = 0, high = 0;
    int pathAt = 0;
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %*s %*s %*s %*s %n", &low, &high, &pathAt) < 2) continue;
    if (at < low || at >= high || line[pathAt] != '/') continue;
    found = line + pathAt;
    while (!found.empty() && (found.back() == '\n' || found.back() == ' ')) found.pop_back();
  }
  std::fclose(maps);
  return found;
}

std::once_flag g_once;
std::atomic<const SignatureModule*> g_module{nullptr};
std::string g_failure;  // why the module could not be loaded, once tried
std::atomic<bool> g_warned{false};  // the machine in use was told why

const SignatureModule* LoadModule(std::string* failure) {
  const std::string self = ThisObjectPath();
  const size_t slash = self.rfind('/');
  if (slash == std::string::npos) {
    *failure = "cannot find the folder of libtalvor.so to load " TALVOR_SIGNATURE_MODULE;
    return nullptr;
  }
  const std::string path = self.substr(0, slash + 1) + TALVOR_SIGNATURE_MODULE;
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    *failure = "cannot load " + path + ": " + (why ? why : "unknown error");
    return nullptr;
  }
  const auto entry = reinterpret_cast<TalvorSignatureModuleProc>(dlsym(library, kSignatureModuleEntry));
  const SignatureModule* module = entry ? entry() : nullptr;
  if (!module || module->version != kSignatureModuleVersion ||
      module->verdictSize != sizeof(SignatureVerdict) || module->filesSize != sizeof(IHelperFiles) ||
      !module->checkStampedFile || !module->forgetFileVerdicts || !module->forgetTrustState) {
    *failure = "cannot use " + path + ": it is not the signature module of this build";
    dlclose(library);
    return nullptr;
  }
  return module;  // stays loaded for the life of the process
}

}  // namespace

bool FileSignature(IHelperFiles& files, const std::string& path, SignatureVerdict* verdict) {
  FileStampOf stamp;
  if (!TakeFileStamp(files, path, &stamp)) return false;  // missing or unreadable: nothing to load for
  std::call_once(g_once, [] { g_module.store(LoadModule(&g_failure)); });
  const SignatureModule* module = g_module.load();
  if (!module) {
    // Each machine's warnings say why, once (they start empty at each open).
    if (!g_warned.exchange(true)) files.Warn("code signatures are not checked: " + g_failure);
    return false;
  }
  return module->checkStampedFile(files, path, stamp, verdict);
}

// Nothing is kept before the module is loaded, so there is nothing to drop.
void ForgetFileVerdicts() {
  if (const SignatureModule* module = g_module.load()) module->forgetFileVerdicts();
}

// Called for every machine installed: the next machine is told again.
void ForgetTrustState() {
  g_warned.store(false);
  if (const SignatureModule* module = g_module.load()) module->forgetTrustState();
}

}  // namespace talvor::plugins
