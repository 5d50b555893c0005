// Opening a machine whose Run key holds many values and enumerating them.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/machine/machine_builder.h"
#include "platform/machine/machine_platform.h"

namespace {

using namespace talvor;

// Builds the machine directory once, then opens it anew in every iteration, so the time covers
// both opening the machine and listing its values.
void BM_OpenAndEnumerateRunValues(benchmark::State& state) {
  const char* run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  machine::MachineBuilder builder;
  for (int i = 0; i < state.range(0); ++i)
    builder.String(platform::kHkeyLocalMachine, run, "Entry" + std::to_string(i),
                   "C:\\Program Files\\App" + std::to_string(i) + "\\app.exe /min");
  std::string dir = builder.Build();
  for (auto _ : state) {
    std::string error;
    auto machine = machine::OpenMachine(dir, builder.HomeDir(), &error);
    platform::KeyHandle key;
    machine->Registry().OpenKey(platform::kHkeyLocalMachine, run, platform::kKeyRead, &key);
    std::string name, data;
    // The count doubles as the index of the next value; the first result other than success ends
    // the loop and leaves the number of values read.
    uint32_t type, count = 0;
    while (machine->Registry().EnumValue(key, count, &name, &type, &data) == platform::kErrorSuccess) ++count;
    benchmark::DoNotOptimize(count);
  }
  // Counts values, so the rate spreads the cost of opening over them.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenAndEnumerateRunValues)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Opens the machine and the key before timing starts, so only SetValue and the building of its
// arguments are measured.
void BM_SetValueInLargeFile(benchmark::State& state) {
  const char* run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  machine::MachineBuilder builder;
  for (int i = 0; i < 10000; ++i)
    builder.String(platform::kHkeyLocalMachine, run, "Entry" + std::to_string(i), "C:\\x.exe");
  auto machine = builder.Open();
  platform::KeyHandle key;
  machine->Registry().OpenKey(platform::kHkeyLocalMachine, run, platform::kKeyAllAccess, &key);
  // Taken modulo 10000 to pick the name, so each write replaces an existing value and the key
  // stays at 10,000 values: write 10000 goes back to Entry0. The data carries its own terminating
  // NUL, 8 + 1 = 9 bytes.
  int i = 0;
  for (auto _ : state)
    machine->Registry().SetValue(key, "Entry" + std::to_string(i++ % 10000), platform::kRegSz,
                                 std::string("C:\\y.exe") + '\0');
}
BENCHMARK(BM_SetValueInLargeFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
