// Write failures made on purpose: a file-size limit for this process makes
// every write past it fail (EFBIG) as a full disk would, while reads go on.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstddef>

namespace machine_test {

class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(size_t bytes) {
    getrlimit(RLIMIT_FSIZE, &m_saved);
    m_savedHandler = signal(SIGXFSZ, SIG_IGN);  // the write fails instead of killing us
    rlimit limit = m_saved;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_saved);
    signal(SIGXFSZ, m_savedHandler);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit m_saved{};
  sighandler_t m_savedHandler;
};

}  // namespace machine_test
