// What talvor serve needs from the system besides the network: the secret's
// random bytes, the desktop's browser, and Ctrl-C.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace talvor_web {

// `bytes` random bytes from the system's generator; false when it cannot be read.
bool RandomBytes(size_t bytes, std::string* out);

// Opens `url` in the desktop's browser, passed as one argument, never
// through a shell; a warning on failure.
void OpenInBrowser(const std::string& url);

// Readies the process for StopSignalWatch; call before any thread starts
// (on Linux the stop signals are blocked in every thread and wait for the
// watch's own thread).
void PrepareStopSignals();

// While it lives, Ctrl-C (and SIGTERM, or the console closing on Windows)
// runs `onStop` once, on a thread that is not the server's.
class StopSignalWatch {
 public:
  explicit StopSignalWatch(std::function<void()> onStop);
  ~StopSignalWatch();
  StopSignalWatch(const StopSignalWatch&) = delete;
  StopSignalWatch& operator=(const StopSignalWatch&) = delete;

 private:
  std::function<void()> onStop_;
  std::thread thread_;
};

}  // namespace talvor_web
