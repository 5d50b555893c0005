// Reading a whole large file into memory. Most of the cost of reading a hive
// of many megabytes into a fresh buffer is faulting in the buffer's pages, and
// that runs on one processor per reading thread: a large file is therefore
// read in a few pieces at once.
#pragma once

#include <cstddef>

namespace talvor::machine::offline {

// Files below this size are read by the calling thread alone.
constexpr size_t kParallelReadMinimum = 4u << 20;

// Reads bytes [0, size) of `fd` into `buffer` (which holds `size` bytes).
// False with errno set when a read fails or the file ends before `size`
// (errno EIO then); `buffer` may then be partly written.
bool ReadFileWhole(int fd, char* buffer, size_t size);

}  // namespace talvor::machine::offline
