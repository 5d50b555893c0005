/*
 * Fills a buffer from a file, splitting large files into pieces read by several threads. The
 * calling thread reads the first piece itself and joins the others before it returns, since they
 * write into its buffer and use its local variables.
 */
#include "platform/machine/offline/parallel_read.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

namespace talvor::machine::offline {

namespace {

constexpr size_t kMaxReaders = 4;
constexpr size_t kPieceAlignment = 1u << 20;

// The errno of a failed piece, 0 when it was read whole.
int ReadPiece(int fd, char* buffer, size_t begin, size_t end) {
  while (begin < end) {
    // pread takes its own offset, so the threads can share `fd` without moving a common file
    // position.
    const ssize_t got = ::pread(fd, buffer + begin, end - begin, static_cast<off_t>(begin));
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return EIO;  // the file is shorter than it was
    begin += static_cast<size_t>(got);
  }
  return 0;
}

}  // namespace

bool ReadFileWhole(int fd, char* buffer, size_t size) {
  const size_t processors = std::max<size_t>(1, std::thread::hardware_concurrency());
  const size_t readers = size < kParallelReadMinimum ? 1 : std::min(kMaxReaders, processors);
  if (readers <= 1) {
    const int code = ReadPiece(fd, buffer, 0, size);
    errno = code;
    return code == 0;
  }
  // Rounded up to whole MiB: 10 MiB among four readers gives 3 MiB pieces starting at 0, 3, 6 and
  // 9, the last one shorter.
  const size_t piece = (size / readers + kPieceAlignment - 1) / kPieceAlignment * kPieceAlignment;
  std::atomic<int> failure{0};
  std::vector<std::thread> threads;
  threads.reserve(readers - 1);
  auto read = [&](size_t begin) {
    const int code = ReadPiece(fd, buffer, begin, std::min(size, begin + piece));
    if (code) failure.store(code);
  };
  try {
    for (size_t begin = piece; begin < size; begin += piece) threads.emplace_back(read, begin);
  } catch (const std::system_error&) {
    // No thread to spare: the rest is read here, after the first piece.
    const size_t started = threads.size();
    // With two threads started, pieces 1 and 2 are covered, so reading resumes at piece 3.
    for (size_t begin = piece * (started + 1); begin < size; begin += piece) read(begin);
  }
  read(0);
  for (std::thread& thread : threads) thread.join();
  errno = failure.load();
  return errno == 0;
}

}  // namespace talvor::machine::offline
