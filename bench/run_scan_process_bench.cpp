// What one Run value costs a whole `talvor scan --modules run` process when
// none of the files it names exist: machines with 0, 10,000 and 100,000 Run
// values, each scanned as a table and as JSON, interleaved round by round.
// The cost of a value is the difference to the empty machine divided by the
// number of values, in time (target at most 15 us) and in peak memory
// (target at most 1.5 KB); the ratio to each target is printed. With
// TALVOR_BENCH_BEFORE=<build folder of an earlier build> the same machines are
// scanned by that build's talvor in the same rounds, and the before/after
// ratios are printed as well.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/process_runs.h"
#include "platform/machine/machine_builder.h"

namespace {

using talvor::machine::MachineBuilder;

const char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr double kTargetMicroseconds = 15;
constexpr double kTargetKb = 1.5;

// A machine whose Run key holds `values` entries naming files that do not
// exist, in folders that do (so every look-up walks the drive's folders).
std::unique_ptr<MachineBuilder> RunMachine(int values) {
  auto builder = std::make_unique<MachineBuilder>();
  builder->Key(talvor::platform::kHkeyLocalMachine, kRunKey);
  builder->File("C:\\WINDOWS\\system32\\kernel32.dll", "MZ");
  builder->Folder("C:\\WINDOWS\\system");
  for (int i = 0; i < 50; ++i) builder->Folder("C:\\Program Files\\Vendor" + std::to_string(i));
  for (int i = 0; i < values; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Entry%06d", i);
    builder->String(talvor::platform::kHkeyLocalMachine, kRunKey, name,
                    std::string("C:\\Program Files\\Vendor") + std::to_string(i % 50) + "\\" + name +
                        ".exe /background");
  }
  builder->Build();
  return builder;
}

struct Build {
  std::string name;  // "after" or "before"
  std::string cli;
  std::string home;
};

void BM_RunScanPerValue(benchmark::State& state) {
  const std::vector<int> sizes = {0, 10000, 100000};
  std::map<int, std::unique_ptr<MachineBuilder>> machines;
  for (int size : sizes) machines[size] = RunMachine(size);
  std::vector<Build> builds = {{"after", TALVOR_BINARY_DIR "/cli/talvor", TALVOR_HOME_DIR}};
  const std::string before = bench_process::BeforeBuild();
  if (!before.empty()) builds.push_back({"before", before + "/cli/talvor", before + "/home"});
  std::vector<bench_process::Command> commands;
  auto label = [](const Build& b, int size, bool json) {
    return b.name + (json ? " json " : " table ") + std::to_string(size);
  };
  for (const Build& b : builds)
    for (int size : sizes)
      for (bool json : {false, true}) {
        bench_process::Command c{label(b, size, json),
                                 {b.cli, "scan", "--modules", "run", "--machine", machines[size]->Dir()},
                                 {"TALVOR_HOME=" + b.home}};
        if (json) c.argv.push_back("--json");
        commands.push_back(c);
      }
  std::map<std::string, bench_process::Medians> medians;
  for (auto _ : state) {
    medians = bench_process::RunInterleaved(commands, bench_process::Rounds(5));
    if (medians.empty()) {
      state.SkipWithError("a scan failed");
      return;
    }
  }
  const int n = sizes.back();
  std::map<std::string, double> perValueUs;
  for (const Build& b : builds)
    for (bool json : {false, true}) {
      const auto& empty = medians[label(b, 0, json)];
      const auto& full = medians[label(b, n, json)];
      const auto& tenth = medians[label(b, 10000, json)];
      const double us = (full.seconds - empty.seconds) * 1e6 / n;
      const double kb = (full.maxRssKb - empty.maxRssKb) / n;
      const std::string what = b.name + (json ? " --json" : " table");
      perValueUs[what] = us;
      std::printf("%-13s: empty %.1f ms, 10,000 values %.1f ms, 100,000 values %.1f ms (peak %.0f MB); "
                  "per value %.2f us (%.2f x the 15 us target), %.3f KB (%.2f x the 1.5 KB target); "
                  "T(100,000)/T(10,000) = %.1f\n",
                  what.c_str(), empty.seconds * 1e3, tenth.seconds * 1e3, full.seconds * 1e3,
                  full.maxRssKb / 1024, us, us / kTargetMicroseconds, kb, kb / kTargetKb,
                  full.seconds / tenth.seconds);
      state.counters[what + " us/value"] = us;
      state.counters[what + " KB/value"] = kb;
    }
  if (builds.size() > 1)
    for (const char* form : {" table", " --json"})
      std::printf("per value%s: before / after = %.1f\n", form,
                  perValueUs[std::string("before") + form] / perValueUs[std::string("after") + form]);
}
BENCHMARK(BM_RunScanPerValue)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
