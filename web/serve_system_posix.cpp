/*
 * Reads random bytes from /dev/urandom, starts xdg-open, and turns stop signals into a callback.
 * The signals are first blocked in the calling thread, and threads started later inherit that
 * mask. The watch's thread then collects one signal with sigwait, so the callback runs as ordinary
 * code and not inside a signal handler. The ending flag is shared by the whole process, so one
 * watch may live at a time.
 */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "serve_system.h"

extern char** environ;

namespace talvor_web {
namespace {

std::atomic<bool> watchEnding{false};

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Part of the set so that the destructor can wake sigwait. Blocked like the others, it stays
  // pending if it arrives before the wait begins.
  sigaddset(&set, SIGUSR1);
  return set;
}

}  // namespace

bool RandomBytes(size_t bytes, std::string* out) {
  std::string& raw = *out;
  raw.assign(bytes, '\0');
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t got = 0;
  // A read may return fewer bytes than asked for, so the loop goes on from got. An error or end of
  // file leaves got short and the result false.
  while (got < bytes) {
    const ssize_t n = read(fd, &raw[got], bytes - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return got == bytes;
}

void OpenInBrowser(const std::string& url) {
  pid_t pid = 0;
  char program[] = "xdg-open";
  std::string argument = url;
  char* argv[] = {program, &argument[0], nullptr};
  // The browser gets the signals as usual: none blocked (the server blocks
  // Ctrl-C in its own threads) and SIGPIPE at its default.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, pipe;
  sigemptyset(&none);
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &pipe);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int spawned = posix_spawnp(&pid, program, nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    std::fprintf(stderr, "talvor: warning: could not run xdg-open; open the address by hand\n");
    return;
  }
  // Reaped so that it leaves no zombie behind.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

void PrepareStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

StopSignalWatch::StopSignalWatch(std::function<void()> onStop) : onStop_(std::move(onStop)) {
  watchEnding = false;
  thread_ = std::thread([this] {
    const sigset_t set = StopSignals();
    int signal = 0;
    sigwait(&set, &signal);
    // SIGUSR1 is the watch's own ending, not a stop.
    if (!watchEnding) onStop_();
  });
}

StopSignalWatch::~StopSignalWatch() {
  // Set before the signal is sent, so that the woken thread sees the flag and skips onStop_.
  watchEnding = true;
  pthread_kill(thread_.native_handle(), SIGUSR1);
  thread_.join();
}

}  // namespace talvor_web
