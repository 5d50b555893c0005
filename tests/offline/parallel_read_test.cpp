/*
 * Checks that ReadFileWhole fills a buffer with exactly the bytes of a file, and that it reports
 * failure through its result and errno. The fixture keeps one temporary file open per test; the
 * tests truncate it, write a known pattern and read it back through the same descriptor. Sizes are
 * chosen around kParallelReadMinimum, so both small and large reads are covered.
 */
#include "platform/machine/offline/parallel_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace talvor::machine::offline {
namespace {

class ParallelReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/talvor-parallel-read-XXXXXX";
    m_fd = mkstemp(pattern);
    ASSERT_GE(m_fd, 0);
    m_path = pattern;
  }
  void TearDown() override {
    ::close(m_fd);
    ::unlink(m_path.c_str());
  }
  // Bytes that differ at every offset, so a piece read to the wrong place shows.
  static std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    // A xorshift generator with a fixed start, so each run sees the same bytes. The start must not
    // be zero, because xorshift would then yield zeros forever.
    uint32_t state = 2463534242u;
    for (char& c : bytes) {
      state ^= state << 13, state ^= state >> 17, state ^= state << 5;
      c = static_cast<char>(state);
    }
    return bytes;
  }
  void Write(const std::string& bytes) {
    // pwrite leaves the descriptor's file offset where it was.
    ASSERT_EQ(::pwrite(m_fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  int m_fd = -1;
  std::string m_path;
};

TEST_F(ParallelReadTest, ReadsEveryByteInPlace) {
  // Below, at and above the size read in pieces, and sizes that end inside a piece.
  for (size_t size : {size_t{0}, size_t{4096}, kParallelReadMinimum - 1, kParallelReadMinimum,
                      kParallelReadMinimum * 3 + 12345}) {
    SCOPED_TRACE(size);
    ASSERT_EQ(::ftruncate(m_fd, 0), 0);
    const std::string bytes = Pattern(size);
    Write(bytes);
    // Filled with a value other than zero, so bytes the read skipped do not pass for data.
    std::string read(size, '\x55');
    ASSERT_TRUE(ReadFileWhole(m_fd, read.data(), size));
    EXPECT_TRUE(read == bytes);
  }
}

TEST_F(ParallelReadTest, AFileShorterThanAskedIsAFailure) {
  for (size_t size : {size_t{100}, kParallelReadMinimum * 2}) {
    SCOPED_TRACE(size);
    ASSERT_EQ(::ftruncate(m_fd, 0), 0);
    // One byte short of what is asked for below.
    Write(Pattern(size - 1));
    std::string read(size, '\0');
    // Reaching end of file sets no errno by itself, so EIO has to come from ReadFileWhole;
    // clearing it first rules out a leftover value.
    errno = 0;
    EXPECT_FALSE(ReadFileWhole(m_fd, read.data(), size));
    EXPECT_EQ(errno, EIO);
  }
}

TEST_F(ParallelReadTest, AnUnreadableDescriptorIsAFailure) {
  // A second descriptor on the same file, open for writing only, so reading through it fails with
  // EBADF.
  const int writeOnly = ::open(m_path.c_str(), O_WRONLY);
  ASSERT_GE(writeOnly, 0);
  std::string read(kParallelReadMinimum * 2, '\0');
  EXPECT_FALSE(ReadFileWhole(writeOnly, read.data(), read.size()));
  EXPECT_EQ(errno, EBADF);
  ::close(writeOnly);
}

}  // namespace
}  // namespace talvor::machine::offline
