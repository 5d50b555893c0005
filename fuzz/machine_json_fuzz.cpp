// Fuzzes the machine.json loader: any text either fails with an error or
// gives facts from which the default folders can be made.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// The loader's own sources are compiled into this target, so that they carry
// the fuzzer's coverage instrumentation (the engine library does not).
#include "platform/machine/codepage_iconv.cpp"
#include "platform/machine/machine_config.cpp"
#include "platform/machine/reg_file.cpp"
#include "platform/machine/unicode_text.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvor::machine;
  std::string text(reinterpret_cast<const char*>(data), size);
  MachineConfig config;
  std::string error;
  if (!ParseMachineConfig(text, "machine.json", &config, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  auto folders = DefaultSpecialFolders(config);
  if (folders.empty()) std::abort();
  return 0;
}
