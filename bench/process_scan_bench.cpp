// The process module and the module listing on generated described machines
// of 200 and 2,000 processes with 50 loaded modules each. Both must grow
// linearly: T(2000) / T(200) should stay near 10 for the process scan (the
// module listing examines at most 1024 processes, so its ratio is near 5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/hijack_record.h"
#include "engine/settings.h"
#include "library/lib_container.h"
#include "platform/machine/machine_builder.h"
#include "scanners/system/module_listing.h"
#include "scanners/system/task_module.h"

namespace {

using talvor::machine::BuiltProcess;
using talvor::machine::MachineBuilder;
using talvor::machine::ScopedPlatform;

constexpr int kModulesPerProcess = 50;

std::string Numbered(const char* format, int n) {
  char text[96];
  std::snprintf(text, sizeof text, format, n);
  return text;
}

std::string Inverted(const std::string& body) {
  const uint8_t header[16] = {0xE3, 0x24};
  return talvor::SealContainer(header, body, talvor::Coding::kInverted, nullptr);
}

// Processes named svchost.exe (so the module listing reads their modules),
// each with its own small image file and 50 libraries; a process library of
// 500 records and a module library naming every tenth module as known.
std::unique_ptr<MachineBuilder> GeneratedMachine(int processes) {
  auto builder = std::make_unique<MachineBuilder>();
  std::string task, dll;
  for (int i = 0; i < 500; ++i)
    task += "{" + Numbered("tool%04d.exe", i) + "},{},{Generated},{" + std::to_string(i % 3) + "}\r\n";
  task += "{svchost.exe},{%System%\\svchost.exe},{Windows},{0}\r\n";
  for (int p = 0; p < processes; ++p) {
    BuiltProcess process;
    process.pid = 1000 + 4 * static_cast<uint32_t>(p);
    process.parentPid = 660;
    process.imagePath = Numbered("C:\\Apps\\%05d\\svchost.exe", p);
    process.commandLine = process.imagePath + " -k netsvcs";
    process.owner = "SYSTEM";
    process.workingSet = 4096u * static_cast<uint64_t>(p + 1);
    for (int m = 0; m < kModulesPerProcess; ++m) {
      process.modules.push_back(Numbered("C:\\Apps\\lib\\module%05d.dll", p * kModulesPerProcess + m));
      if (m % 10 == 0) dll += "{" + process.modules.back() + "},{0},{known}\r\n";
    }
    builder->File(process.imagePath, std::string(4096, static_cast<char>('A' + p % 26)));
    builder->Process(process);
  }
  builder->EngineFile("LibTask.dat", Inverted(task)).EngineFile("LibDll.dat", Inverted(dll));
  return builder;
}

void BM_ProcessScan(benchmark::State& state) {
  const int processes = static_cast<int>(state.range(0));
  auto builder = GeneratedMachine(processes);
  ScopedPlatform platform(builder->Open());
  talvor::Settings().scanQueryMode = QUERY_LOCAL;
  talvor::CTaskModule module;
  for (auto _ : state) {
    std::vector<HIJACK_INFO*> items;
    module.Load(items);
    benchmark::DoNotOptimize(items.data());
    state.PauseTiming();
    if (items.size() != static_cast<size_t>(processes)) state.SkipWithError("unexpected item count");
    for (HIJACK_INFO* item : items) talvor::DestroyRecord(item);
    state.ResumeTiming();
  }
  state.counters["processes"] = processes;
}
BENCHMARK(BM_ProcessScan)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_ModuleListing(benchmark::State& state) {
  const int processes = static_cast<int>(state.range(0));
  auto builder = GeneratedMachine(processes);
  ScopedPlatform platform(builder->Open());
  for (auto _ : state) {
    talvor::CModList listing;
    listing.Collect();
    benchmark::DoNotOptimize(listing.KeptModules().data());
    // The listing examines at most 1024 processes.
    if (listing.KeptModules().size() != static_cast<size_t>(processes < 1024 ? processes : 1024) * 45)
      state.SkipWithError("unexpected module count");
  }
  state.counters["modules"] = processes * kModulesPerProcess;
}
BENCHMARK(BM_ModuleListing)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
