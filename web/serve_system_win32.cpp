/*
 * Provides random bytes through CryptoAPI, opens the browser through the shell, and turns console
 * events into a stop callback. The watch publishes a pointer to its callback, and the console
 * handler takes it under the same mutex and clears it, so a second event finds nothing to run. The
 * destructor clears the pointer before it removes the handler.
 */
#include <windows.h>
#include <shellapi.h>
#include <wincrypt.h>

#include <cstdio>
#include <mutex>

#include "serve_system.h"

namespace talvor_web {
namespace {

std::mutex watchMutex;
std::function<void()>* watchAction = nullptr;

// The console runs this on a thread of its own.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  // Copied under the lock but run after its release, so a slow stop does not hold the mutex. With
  // no action left, FALSE passes the event to the next handler, in the end the system's default,
  // which ends the process.
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> lock(watchMutex);
    if (!watchAction) return FALSE;
    action = *watchAction;
    watchAction = nullptr;  // once
  }
  action();
  return TRUE;
}

}  // namespace

bool RandomBytes(size_t bytes, std::string* out) {
  std::string& raw = *out;
  raw.assign(bytes, '\0');
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
    return false;
  const BOOL filled = CryptGenRandom(provider, static_cast<DWORD>(bytes), reinterpret_cast<BYTE*>(&raw[0]));
  CryptReleaseContext(provider, 0);
  return filled != FALSE;
}

void OpenInBrowser(const std::string& url) {
  const HINSTANCE result = ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (reinterpret_cast<INT_PTR>(result) <= 32)
    std::fprintf(stderr, "talvor: warning: could not open the browser; open the address by hand\n");
}

void PrepareStopSignals() {}

StopSignalWatch::StopSignalWatch(std::function<void()> onStop) : onStop_(std::move(onStop)) {
  std::lock_guard<std::mutex> lock(watchMutex);
  watchAction = &onStop_;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopSignalWatch::~StopSignalWatch() {
  {
    std::lock_guard<std::mutex> lock(watchMutex);
    watchAction = nullptr;
  }
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

}  // namespace talvor_web
