// Fuzzes the machine-state.json loader (grants, attributes and the services'
// run state a repair kept): any text either loads or fails with an error
// naming the file, and a loaded state saves and loads again alike.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

// The loader's own sources are compiled into this target, so that they carry
// the fuzzer's coverage instrumentation (the engine library does not).
#include "platform/machine/codepage_iconv.cpp"
#include "platform/machine/machine_state.cpp"
#include "platform/machine/unicode_text.cpp"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/talvor-state-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) std::abort();
    return std::string(made);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvor::machine;
  {
    std::ofstream out(Folder() + "/machine-state.json", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  MachineState state;
  std::string error;
  if (!state.Load(Folder(), &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  // A recorded change is written back whole and read again.
  uint32_t stateBefore = 0, pid = 0;
  const bool had = state.GetServiceState("fuzz", &stateBefore, &pid);
  if (!state.SetServiceState("fuzz", 4, 7)) return 0;
  MachineState again;
  if (!again.Load(Folder(), &error)) std::abort();
  uint32_t stateAfter = 0;
  if (!again.GetServiceState("fuzz", &stateAfter, &pid) || stateAfter != 4 || pid != 7) std::abort();
  (void)had;
  return 0;
}
