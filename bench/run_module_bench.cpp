// The Run module on a generated machine with 10,000 Run values: Load against a
// LibRun.dat of 10,000 and of 100,000 records (matching the library against
// the scan must grow with records + entries, so the second costs at most about
// ten times the first), and the diagnostic report of such a scan.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/hijack_record.h"
#include "engine/settings.h"
#include "library/lib_container.h"
#include "platform/machine/machine_builder.h"
#include "scanners/startup/run_module.h"
#include "talvor/talvor.h"

namespace {

using talvor::machine::MachineBuilder;
using talvor::machine::ScopedPlatform;

constexpr int kRunValues = 10000;
const char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string EntryName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "Entry%06d", i);
  return name;
}

// A library whose records cover every scanned name among others; every tenth
// name appears twice, so that later records override earlier ones.
std::string LibraryImage(int records) {
  std::string body = "; generated\r\n";
  for (int i = 0; i < records; ++i) {
    const int entry = (i * 7919) % records;
    body += "{" + EntryName(entry) + "},{Generated entry},{" + std::to_string(i % 3) + "}\r\n";
    if (i % 10 == 0) body += "{" + EntryName(entry) + "},{Overridden},{1}\r\n";
  }
  const uint8_t header[16] = {0xE3, 0x24};
  return talvor::SealContainer(header, body, talvor::Coding::kDes, talvor::LibraryDesKey());
}

std::unique_ptr<MachineBuilder> GeneratedMachine(int libraryRecords) {
  auto builder = std::make_unique<MachineBuilder>();
  for (int i = 0; i < kRunValues; ++i)
    builder->String(talvor::platform::kHkeyLocalMachine, kRunKey, EntryName(i),
                    "C:\\Program Files\\Vendor\\" + EntryName(i) + ".exe /background");
  builder->EngineFile("LibRun.dat", LibraryImage(libraryRecords));
  return builder;
}

void BM_RunLoad(benchmark::State& state) {
  auto builder = GeneratedMachine(static_cast<int>(state.range(0)));
  ScopedPlatform platform(builder->Open());
  talvor::Settings().listDisabled = 0;
  talvor::Settings().scanQueryMode = QUERY_LOCAL;
  talvor::CRunModule module;
  for (auto _ : state) {
    std::vector<HIJACK_INFO*> items;
    module.Load(items);
    benchmark::DoNotOptimize(items.data());
    state.PauseTiming();
    if (items.size() != static_cast<size_t>(kRunValues)) state.SkipWithError("unexpected item count");
    for (HIJACK_INFO* item : items) talvor::DestroyRecord(item);
    state.ResumeTiming();
  }
  state.counters["entries"] = kRunValues;
  state.counters["records"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_RunLoad)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_EngGetReport(benchmark::State& state) {
  auto builder = GeneratedMachine(100000);
  ScopedPlatform platform(builder->Open());
  talvor::Settings().listDisabled = 0;
  EngLoad(nullptr, TALVOR_MODULE_RUN);
  std::vector<char> buffer(8u << 20);
  for (auto _ : state) {
    const int written = EngGetReport(buffer.data(), static_cast<uint32_t>(buffer.size()));
    if (!written) state.SkipWithError("the report did not fit");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["items"] = EngCount();
}
BENCHMARK(BM_EngGetReport)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
