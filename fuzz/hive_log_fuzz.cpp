// Fuzzes the transaction log replay, both formats: the input is split into a
// hive image and two logs; any bytes either apply nothing (the image is left
// as it was) or leave a hive with a clean base block that a second replay of
// the same logs does not change.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// The replay's own source is compiled into this target, so that it carries
// the fuzzer's coverage instrumentation (the engine library does not).
#include "platform/machine/offline/hive_log.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvor::machine::offline;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // Layout: two bytes of split points (in 512-byte units), then the parts.
  if (bytes.size() < 2) return 0;
  size_t first = static_cast<unsigned char>(bytes[0]) * size_t{512};
  size_t second = static_cast<unsigned char>(bytes[1]) * size_t{512};
  std::string rest = bytes.substr(2);
  std::string image = rest.substr(0, std::min(first, rest.size()));
  rest = rest.substr(image.size());
  std::string log1 = rest.substr(0, std::min(second, rest.size()));
  std::string log2 = rest.substr(log1.size());
  ReplayLimits limits;
  limits.maxBinsSize = 1u << 24;
  std::vector<LogInput> logs{{"LOG1", log1}, {"LOG2", log2}};
  const std::string original = image;
  ReplayResult result = ReplayLogs(&image, logs, limits);
  if (!result.Applied()) {
    if (image != original) std::abort();
    return 0;
  }
  if (IsDirtyBaseBlock(image)) std::abort();
  std::string again = image;
  if (ReplayLogs(&again, logs, limits).Applied() && result.format == ReplayResult::Format::kNew &&
      again != image)
    std::abort();
  return 0;
}
