#include "platform/machine/offline/hive_log.h"

#include <algorithm>
#include <cstring>

namespace talvor::machine::offline {
namespace {

constexpr size_t kLogBodyOffset = 512;  // entries or the dirty vector start here
constexpr size_t kEntryHeaderSize = 40;
constexpr size_t kPageSize = 4096;
constexpr size_t kSectorSize = 512;
constexpr size_t kSequenceOffset = 4;
constexpr size_t kBinsSizeOffset = 0x28;
constexpr size_t kChecksumOffset = 0x1FC;

uint32_t U32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t U32(const std::string& bytes, size_t offset) {
  return U32(reinterpret_cast<const unsigned char*>(bytes.data()) + offset);
}

uint64_t U64(const std::string& bytes, size_t offset) {
  return static_cast<uint64_t>(U32(bytes, offset)) |
         static_cast<uint64_t>(U32(bytes, offset + 4)) << 32;
}

void PutU32(std::string* bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[offset + i] = static_cast<char>(value >> (8 * i));
}

const unsigned char* Bytes(const std::string& text, size_t offset = 0) {
  return reinterpret_cast<const unsigned char*>(text.data()) + offset;
}

uint32_t Rotl(uint32_t value, int bits) { return value << bits | value >> (32 - bits); }

void MarvinBlock(uint32_t& lo, uint32_t& hi) {
  hi ^= lo;
  lo = Rotl(lo, 20);
  lo += hi;
  hi = Rotl(hi, 9);
  hi ^= lo;
  lo = Rotl(lo, 27);
  lo += hi;
  hi = Rotl(hi, 19);
}

struct Sequence {
  uint32_t primary = 0;
  uint32_t secondary = 0;
};

Sequence SequenceOf(const std::string& bytes) {
  return {U32(bytes, kSequenceOffset), U32(bytes, kSequenceOffset + 4)};
}

bool HasSignature(const std::string& bytes, size_t offset, const char* signature) {
  return bytes.size() >= offset + 4 && bytes.compare(offset, 4, signature) == 0;
}

// One entry of a newer-format log.
struct Entry {
  uint32_t sequence = 0;
  uint32_t binsSize = 0;
  size_t size = 0;
  std::vector<std::pair<uint32_t, uint32_t>> pages;  // (offset in the bins data, size)
  size_t dataOffset = 0;                              // of the first page, in the log
};

enum class Read { kEntry, kEnd, kDamaged };

// Reads the entry at `offset`. kEnd where there is none (no signature, or
// not the one `expected` numbers: what follows the last entry of a reused
// log is an older entry or nothing); kDamaged with `why` for an entry that
// is the one expected but fails a check.
Read ReadEntry(const std::string& log, size_t offset, const uint32_t* expected,
               const ReplayLimits& limits, Entry* entry, std::string* why) {
  if (!HasSignature(log, offset, "HvLE")) return Read::kEnd;
  if (log.size() < offset + kEntryHeaderSize) {
    *why = "its last entry is cut off";
    return Read::kDamaged;
  }
  entry->sequence = U32(log, offset + 12);
  if (expected && entry->sequence != *expected) return Read::kEnd;
  entry->size = U32(log, offset + 4);
  entry->binsSize = U32(log, offset + 16);
  uint32_t count = U32(log, offset + 20);
  const std::string number = "entry " + std::to_string(entry->sequence);
  if (entry->size < kEntryHeaderSize || entry->size % kSectorSize != 0 ||
      entry->size > log.size() - offset) {
    *why = number + " has an impossible size";
    return Read::kDamaged;
  }
  if (entry->binsSize == 0 || entry->binsSize % kPageSize != 0 ||
      entry->binsSize > limits.maxBinsSize) {
    *why = number + " gives an impossible hive size";
    return Read::kDamaged;
  }
  if (count > (entry->size - kEntryHeaderSize) / 8) {
    *why = number + " lists more pages than it holds";
    return Read::kDamaged;
  }
  // Hash 2 covers the first 32 bytes (hash 1 included), hash 1 everything
  // after the header.
  const unsigned char* start = Bytes(log, offset);
  if (Marvin32(start, 32, kLogHashSeed) != U64(log, offset + 32) ||
      Marvin32(start + kEntryHeaderSize, entry->size - kEntryHeaderSize, kLogHashSeed) !=
          U64(log, offset + 24)) {
    *why = number + " fails its hash check";
    return Read::kDamaged;
  }
  entry->pages.clear();
  size_t data = kEntryHeaderSize + size_t{count} * 8;
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t pageOffset = U32(log, offset + kEntryHeaderSize + i * 8);
    uint32_t pageSize = U32(log, offset + kEntryHeaderSize + i * 8 + 4);
    if (pageSize == 0 || pageOffset % kPageSize != 0 || pageSize % kPageSize != 0 ||
        uint64_t{pageOffset} + pageSize > entry->binsSize) {
      *why = number + " refers to a page outside the hive";
      return Read::kDamaged;
    }
    total += pageSize;
    entry->pages.emplace_back(pageOffset, pageSize);
  }
  if (data + total > entry->size) {
    *why = number + " holds less page data than it lists";
    return Read::kDamaged;
  }
  entry->dataOffset = offset + data;
  return Read::kEntry;
}

void ApplyEntry(const std::string& log, const Entry& entry, std::string* image) {
  image->resize(kHiveBaseBlockSize + entry.binsSize, '\0');
  size_t from = entry.dataOffset;
  for (const auto& [offset, size] : entry.pages) {
    std::memcpy(&(*image)[kHiveBaseBlockSize + offset], log.data() + from, size);
    from += size;
  }
}

uint32_t Next(uint32_t sequence) { return sequence == UINT32_MAX ? sequence : sequence + 1; }

// The first entry of a newer-format log, if it reads.
bool FirstEntry(const LogInput& log, const ReplayLimits& limits, Entry* entry, std::string* why) {
  if (!HasSignature(log.bytes, 0, "regf")) return false;
  return ReadEntry(log.bytes, kLogBodyOffset, nullptr, limits, entry, why) == Read::kEntry;
}

// Newer format: the logs in the order of their entries, each applied from
// its first entry on as long as the numbers follow one another.
void ReplayNewFormat(std::string* image, const std::vector<LogInput>& logs,
                     const ReplayLimits& limits, bool hiveValid, ReplayResult* result) {
  struct Candidate {
    const LogInput* log;
    uint32_t first;
  };
  std::vector<Candidate> candidates;
  for (const LogInput& log : logs) {
    Entry entry;
    std::string why;
    if (FirstEntry(log, limits, &entry, &why)) {
      candidates.push_back({&log, entry.sequence});
    } else if (!why.empty()) {
      result->damaged.push_back(log.name + " is damaged (" + why + "): nothing of it was applied");
    }
  }
  if (candidates.empty()) return;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.first < b.first; });
  // Entries numbered below the hive's secondary sequence number were written
  // into the hive before; they only keep the numbering.
  uint32_t written = hiveValid ? SequenceOf(*image).secondary : 0;
  // Everything is checked before the first page is written, so that the
  // image stays as it was when nothing applies.
  std::vector<std::pair<const std::string*, Entry>> plan;
  bool haveExpected = false;
  uint32_t expected = 0;
  const LogInput* lastUsed = nullptr;
  for (const Candidate& candidate : candidates) {
    const std::string& bytes = candidate.log->bytes;
    if (haveExpected && candidate.first > expected) {
      result->damaged.push_back(candidate.log->name + " was left out: its entries start at " +
                                std::to_string(candidate.first) + ", not at " +
                                std::to_string(expected));
      break;
    }
    size_t offset = kLogBodyOffset;
    bool applied = false;
    for (;;) {
      Entry entry;
      std::string why;
      Read read = ReadEntry(bytes, offset, nullptr, limits, &entry, &why);
      if (read == Read::kEntry && haveExpected && entry.sequence != expected) {
        // A log that overlaps the one before it: its earlier entries were
        // applied from there.
        if (entry.sequence < expected && !applied) {
          offset += entry.size;
          continue;
        }
        break;
      }
      if (read == Read::kEnd) break;
      if (read == Read::kDamaged) {
        if (!(haveExpected && entry.sequence != expected))
          result->damaged.push_back(candidate.log->name + " is damaged (" + why +
                                    "): it was applied up to its last valid entry");
        break;
      }
      haveExpected = true;
      expected = Next(entry.sequence);
      offset += entry.size;
      bool last = expected == entry.sequence;
      if (entry.sequence >= written) {
        ++result->entries;
        result->pages += static_cast<uint32_t>(entry.pages.size());
        plan.emplace_back(&bytes, std::move(entry));
        applied = true;
      }
      if (last) break;
    }
    if (applied) {
      result->used.push_back(candidate.log->name);
      lastUsed = candidate.log;
    }
  }
  if (!result->Applied()) return;
  // A hive whose own base block is unreadable takes the log's copy; without
  // one either, there is no hive to replay into.
  if (!hiveValid) {
    if (!HasValidBaseBlock(lastUsed->bytes)) {
      result->damaged.push_back("the hive's header and that of " + lastUsed->name +
                                " are both unreadable: nothing was applied");
      result->entries = result->pages = 0;
      result->used.clear();
      return;
    }
  }
  for (const auto& [bytes, entry] : plan) ApplyEntry(*bytes, entry, image);
  if (!hiveValid) std::memcpy(&(*image)[0], lastUsed->bytes.data(), kLogBodyOffset);
  result->format = ReplayResult::Format::kNew;
  Sequence hive = SequenceOf(*image);
  result->sequence = std::max({hive.primary, hive.secondary, expected});
}

// Older format: the newest complete log that is not older than the hive.
void ReplayOldFormat(std::string* image, const std::vector<LogInput>& logs,
                     const ReplayLimits& limits, bool hiveValid, ReplayResult* result) {
  const LogInput* chosen = nullptr;
  uint32_t chosenSequence = 0;
  uint32_t written = hiveValid ? SequenceOf(*image).secondary : 0;
  for (const LogInput& log : logs) {
    const std::string& bytes = log.bytes;
    if (!HasSignature(bytes, kLogBodyOffset, "DIRT") || !HasSignature(bytes, 0, "regf")) continue;
    auto damaged = [&](const std::string& why) {
      result->damaged.push_back(log.name + " is damaged (" + why + "): it was not applied");
    };
    if (!HasValidBaseBlock(bytes)) {
      damaged("its header fails its checksum");
      continue;
    }
    Sequence sequence = SequenceOf(bytes);
    if (sequence.primary != sequence.secondary) {
      damaged("it was not written to the end");
      continue;
    }
    if (sequence.secondary < written) continue;  // older than the hive
    uint32_t binsSize = U32(bytes, kBinsSizeOffset);
    if (binsSize == 0 || binsSize % kPageSize != 0 || binsSize > limits.maxBinsSize) {
      damaged("it gives an impossible hive size");
      continue;
    }
    size_t vectorSize = binsSize / (kSectorSize * 8);
    size_t vectorEnd = kLogBodyOffset + 4 + vectorSize;
    if (bytes.size() < vectorEnd) {
      damaged("its dirty vector is cut off");
      continue;
    }
    size_t dirty = 0;
    for (size_t i = 0; i < vectorSize; ++i)
      dirty += static_cast<size_t>(__builtin_popcount(Bytes(bytes)[kLogBodyOffset + 4 + i]));
    size_t dataStart = (vectorEnd + kSectorSize - 1) / kSectorSize * kSectorSize;
    if (bytes.size() < dataStart || (bytes.size() - dataStart) / kSectorSize < dirty) {
      damaged("its dirty pages are cut off");
      continue;
    }
    if (!chosen || sequence.secondary > chosenSequence) {
      chosen = &log;
      chosenSequence = sequence.secondary;
    }
  }
  if (!chosen) return;
  const std::string& bytes = chosen->bytes;
  uint32_t binsSize = U32(bytes, kBinsSizeOffset);
  image->resize(kHiveBaseBlockSize + binsSize, '\0');
  // The log's base block is the hive's after the flush it holds.
  std::memcpy(&(*image)[0], bytes.data(), kLogBodyOffset);
  size_t from = (kLogBodyOffset + 4 + binsSize / (kSectorSize * 8) + kSectorSize - 1) /
                kSectorSize * kSectorSize;
  for (size_t sector = 0; sector < binsSize / kSectorSize; ++sector) {
    unsigned char bits = Bytes(bytes)[kLogBodyOffset + 4 + sector / 8];
    if (!(bits & (1u << (sector % 8)))) continue;
    std::memcpy(&(*image)[kHiveBaseBlockSize + sector * kSectorSize], bytes.data() + from,
                kSectorSize);
    from += kSectorSize;
    ++result->pages;
  }
  result->used.push_back(chosen->name);
  result->format = ReplayResult::Format::kOld;
  result->sequence = chosenSequence;
}

}  // namespace

uint32_t BaseBlockChecksum(const unsigned char* block) {
  uint32_t sum = 0;
  for (size_t at = 0; at < kChecksumOffset; at += 4) sum ^= U32(block + at);
  if (sum == 0xFFFFFFFFu) sum = 0xFFFFFFFEu;
  if (sum == 0) sum = 1;
  return sum;
}

bool HasValidBaseBlock(const std::string& bytes) {
  return bytes.size() >= kLogBodyOffset && HasSignature(bytes, 0, "regf") &&
         BaseBlockChecksum(Bytes(bytes)) == U32(bytes, kChecksumOffset);
}

bool IsDirtyBaseBlock(const std::string& image) {
  if (!HasValidBaseBlock(image)) return true;
  Sequence sequence = SequenceOf(image);
  return sequence.primary != sequence.secondary;
}

void SealBaseBlock(std::string* bytes, uint32_t sequence) {
  if (bytes->size() < kHiveBaseBlockSize) bytes->resize(kHiveBaseBlockSize, '\0');
  PutU32(bytes, kSequenceOffset, sequence);
  PutU32(bytes, kSequenceOffset + 4, sequence);
  PutU32(bytes, kChecksumOffset, BaseBlockChecksum(Bytes(*bytes)));
}

uint64_t Marvin32(const unsigned char* data, size_t size, uint64_t seed) {
  uint32_t lo = static_cast<uint32_t>(seed);
  uint32_t hi = static_cast<uint32_t>(seed >> 32);
  size_t at = 0;
  for (; at + 4 <= size; at += 4) {
    lo += U32(data + at);
    MarvinBlock(lo, hi);
  }
  // The last 0 to 3 bytes, closed by a 0x80 byte.
  uint32_t last = 0x80u << (8 * (size - at));
  for (size_t i = 0; at + i < size; ++i) last |= static_cast<uint32_t>(data[at + i]) << (8 * i);
  lo += last;
  MarvinBlock(lo, hi);
  MarvinBlock(lo, hi);
  return static_cast<uint64_t>(hi) << 32 | lo;
}

ReplayResult ReplayLogs(std::string* image, const std::vector<LogInput>& logs,
                        const ReplayLimits& limits) {
  ReplayResult result;
  for (const LogInput& log : logs)
    result.highestLogSequence = std::max(result.highestLogSequence, HighestLogSequence(log.bytes));
  // Both replays change the image only once they know they apply, so no copy
  // of it is kept (hives run to hundreds of megabytes).
  size_t originalSize = image->size();
  bool hiveValid = HasValidBaseBlock(*image);
  if (originalSize < kHiveBaseBlockSize) image->resize(kHiveBaseBlockSize, '\0');
  ReplayNewFormat(image, logs, limits, hiveValid, &result);
  if (!result.Applied()) ReplayOldFormat(image, logs, limits, hiveValid, &result);
  if (!result.Applied()) {
    image->resize(originalSize);
    result.format = ReplayResult::Format::kNone;
    result.used.clear();
    return result;
  }
  // The base block counts the hive bins data the replay left.
  PutU32(image, kBinsSizeOffset, static_cast<uint32_t>(image->size() - kHiveBaseBlockSize));
  SealBaseBlock(image, result.sequence);
  return result;
}

uint32_t HighestLogSequence(const std::string& log) {
  if (!HasSignature(log, 0, "regf") || log.size() < kLogBodyOffset) return 0;
  Sequence sequence = SequenceOf(log);
  uint32_t highest = std::max(sequence.primary, sequence.secondary);
  // Every entry that is there, valid or not: a number too high only makes a
  // later write number its hive higher.
  for (size_t offset = kLogBodyOffset;
       HasSignature(log, offset, "HvLE") && log.size() >= offset + kEntryHeaderSize;) {
    highest = std::max(highest, U32(log, offset + 12));
    uint32_t size = U32(log, offset + 4);
    if (size < kEntryHeaderSize || size % kSectorSize != 0 || size > log.size() - offset) break;
    offset += size;
  }
  return highest;
}

}  // namespace talvor::machine::offline
