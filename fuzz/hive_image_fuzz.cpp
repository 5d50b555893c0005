// Fuzzes the hive image against hivex on the same bytes: the image may
// decline anything, but a hive it loads must open in hivex, and every read it
// answers (subkeys, values, names, times, data) must be hivex's answer. Any
// difference aborts.
#include <hivex.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

// The image's own source is compiled into this target, so that it carries
// the fuzzer's coverage instrumentation (the engine library does not).
#include "platform/machine/offline/hive_image.cpp"
#include "platform/machine/offline/hive_recovery.h"

namespace {

using namespace talvor::machine::offline;

constexpr size_t kMostKeys = 4096;

struct Walker {
  const HiveImage& image;
  hive_h* h;
  std::set<hive_node_h> seen;
  std::string scratch;

  void Key(hive_node_h node) {
    if (seen.size() >= kMostKeys || !seen.insert(node).second) return;
    int64_t stamp = 0;
    if (image.KeyTimestamp(node, &stamp) && stamp != hivex_node_timestamp(h, node)) std::abort();

    std::vector<hive_value_h> values;
    if (image.Values(node, &values)) {
      hive_value_h* stored = hivex_node_values(h, node);
      if (!stored) std::abort();
      size_t count = 0;
      for (; stored[count]; ++count)
        if (count >= values.size() || stored[count] != values[count]) std::abort();
      free(stored);
      if (count != values.size()) std::abort();
      for (hive_value_h value : values) Value(value);
    }

    std::vector<hive_node_h> children;
    if (image.Children(node, &children)) {
      hive_node_h* stored = hivex_node_children(h, node);
      if (!stored) std::abort();
      size_t count = 0;
      for (; stored[count]; ++count)
        if (count >= children.size() || stored[count] != children[count]) std::abort();
      free(stored);
      if (count != children.size()) std::abort();
      for (hive_node_h child : children) {
        HiveName name;
        if (image.KeyName(child, &name)) {
          char* text = hivex_node_name(h, child);
          if (!text || HiveNameToUtf8(name) != text) std::abort();
          free(text);
        }
        Key(child);
      }
    }
  }

  void Value(hive_value_h value) {
    HiveName name;
    if (image.ValueName(value, &name)) {
      char* text = hivex_value_key(h, value);
      if (!text || HiveNameToUtf8(name) != text) std::abort();
      free(text);
    }
    uint32_t type = 0;
    const char* data = nullptr;
    size_t size = 0;
    if (image.ValueData(value, &type, &data, &size, &scratch)) {
      hive_type storedType;
      size_t storedSize = 0;
      char* stored = hivex_value_value(h, value, &storedType, &storedSize);
      if (!stored || static_cast<uint32_t>(storedType) != type || storedSize != size ||
          std::memcmp(stored, data, size) != 0)
        std::abort();
      free(stored);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  HiveImage image;
  if (!image.Load(bytes.data(), bytes.size())) return 0;
  MemoryFile file;
  std::string error;
  if (!file.Create(bytes, &error)) return 0;
  hive_h* h = hivex_open(file.Path().c_str(), 0);
  if (!h) std::abort();  // the image read a hive hivex rejects
  if (hivex_root(h) != image.Root()) std::abort();
  Walker walker{image, h, {}, {}};
  walker.Key(image.Root());
  hivex_close(h);
  return 0;
}
