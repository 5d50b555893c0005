// Replaying the transaction logs of a registry hive into an image of it in
// memory, as Windows does when it loads a dirty hive. Pure byte work, no file
// access, so that it can be tested and fuzzed on its own.
//
// A hive file starts with a 4096-byte base block ("regf"): primary and
// secondary sequence numbers at 4 and 8, the size of the hive bins data at
// 0x28 and a checksum of its first 508 bytes at 0x1FC. The hive is dirty when
// the two sequence numbers differ (a write was under way) or the checksum is
// wrong. The changes of that write are in the logs beside it:
//
// - the newer format (Windows 8.1 on, NAME.LOG1 and NAME.LOG2): a 512-byte copy
//   of the base block, then log entries "HvLE" (size, flags, sequence number,
//   hive bins data size, dirty page count, two Marvin32 hashes, the page
//   references (offset, size) and the pages), numbered one after another
//   across both files;
// - the older format (Windows XP to 8, NAME.LOG, NAME.LOG1, NAME.LOG2): a copy
//   of the base block, then "DIRT" and a bitmap with one bit per 512-byte
//   sector of the hive bins data, then the dirty sectors in order, starting at
//   the next 512-byte boundary. Each such log holds one whole flush.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talvor::machine::offline {

constexpr size_t kHiveBaseBlockSize = 4096;

// The base block's checksum: the XOR of its first 127 double words, never 0
// or 0xFFFFFFFF. `block` holds at least 508 bytes.
uint32_t BaseBlockChecksum(const unsigned char* block);
// True when `bytes` starts with "regf" and a base block whose checksum holds.
bool HasValidBaseBlock(const std::string& bytes);
// True when the hive image's base block says a write did not complete: the
// sequence numbers differ or the checksum is wrong (or there is none).
bool IsDirtyBaseBlock(const std::string& image);
// Makes the base block at the start of `bytes` (a hive image or its first
// 4096 bytes) clean: both sequence numbers `sequence`, a fresh checksum.
void SealBaseBlock(std::string* bytes, uint32_t sequence);

// Marvin32 of `size` bytes with the 64-bit seed the logs use.
uint64_t Marvin32(const unsigned char* data, size_t size, uint64_t seed);
constexpr uint64_t kLogHashSeed = 0x82EF4D887A4E55C5ull;

struct LogInput {
  std::string name;   // shown in notes, e.g. "UsrClass.dat.LOG1"
  std::string bytes;  // the whole log file
};

struct ReplayLimits {
  // The largest hive bins data a log may make the hive grow to.
  uint32_t maxBinsSize = 1u << 30;
};

struct ReplayResult {
  enum class Format { kNone, kNew, kOld };
  Format format = Format::kNone;
  uint32_t entries = 0;  // log entries applied (newer format)
  uint32_t pages = 0;    // page references (newer) or 512-byte sectors (older) applied
  std::vector<std::string> used;     // names of the logs something was applied from
  std::vector<std::string> damaged;  // one sentence per damaged log
  // The highest sequence number any log holds (entries and base blocks),
  // whether applied or not; a hive written later must be numbered above it so
  // that no log replays over it.
  uint32_t highestLogSequence = 0;
  uint32_t sequence = 0;  // the sequence numbers of the recovered base block
  bool Applied() const { return entries > 0 || pages > 0; }
};

// Replays `logs` into `image` (a whole hive file) and seals its base block
// when anything was applied. Logs that do not apply (stale, of another
// format, unreadable) are left out; a damaged log is applied up to its last
// valid entry and named in `damaged`. `image` is left as it was when nothing
// applies.
ReplayResult ReplayLogs(std::string* image, const std::vector<LogInput>& logs,
                        const ReplayLimits& limits = ReplayLimits());

// The highest sequence number a log file holds (0 when it is none).
uint32_t HighestLogSequence(const std::string& log);

}  // namespace talvor::machine::offline
