// A file-heavy scan as whole processes, side by side in one run: `talvor scan
// --modules run` of a machine whose Run values all name existing files,
// against `md5sum` of the same files. Each round runs both (the files are in
// the page cache after the first round); the medians of the rounds and their
// ratio are reported. The target is a scan that costs at most twice md5sum.
// TALVOR_BENCH_BASELINE may name a folder holding an earlier build's talvor
// and libtalvor.so: it then runs in the same rounds, for a before/after.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/file_heavy_machine.h"

namespace {

constexpr int kRounds = 5;

double Seconds(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return rc == 0 ? seconds : -1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

void BM_FileHeavyScanVsMd5sum(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const uint64_t bytes = static_cast<uint64_t>(state.range(1));
  const std::string cache = (std::filesystem::path(TALVOR_HOME_DIR).parent_path() / "bench-cache").string();
  const talvor::bench::FileHeavyMachine machine = talvor::bench::MakeFileHeavyMachine(cache, count, bytes);
  const std::string scan = Quoted(std::string(TALVOR_BINARY_DIR) + "/cli/talvor") + " scan --machine " +
                           Quoted(machine.dir) + " --modules run >/dev/null";
  std::string md5sum = "md5sum";
  for (const std::string& file : machine.hostFiles) md5sum += " " + Quoted(file);
  md5sum += " >/dev/null";
  const char* baselineDir = std::getenv("TALVOR_BENCH_BASELINE");
  const std::string baseline =
      baselineDir && *baselineDir
          ? "LD_LIBRARY_PATH=" + Quoted(baselineDir) + " " + Quoted(std::string(baselineDir) + "/talvor") +
                " scan --machine " + Quoted(machine.dir) + " --modules run >/dev/null"
          : std::string();
  for (auto _ : state) {
    std::vector<double> scans, sums, baselines;
    for (int round = 0; round <= kRounds; ++round) {
      const double s = Seconds(scan), m = Seconds(md5sum);
      const double b = baseline.empty() ? 0 : Seconds(baseline);
      if (s < 0 || m < 0 || b < 0) return state.SkipWithError("a command failed");
      if (round == 0) continue;  // warms the page cache
      scans.push_back(s);
      sums.push_back(m);
      baselines.push_back(b);
    }
    const double scanMedian = Median(scans), sumMedian = Median(sums);
    if (!baseline.empty()) {
      state.counters["baseline_ms"] = Median(baselines) * 1000;
      state.counters["baseline_ratio"] = Median(baselines) / sumMedian;
    }
    state.SetIterationTime(scanMedian);
    state.counters["scan_ms"] = scanMedian * 1000;
    state.counters["md5sum_ms"] = sumMedian * 1000;
    state.counters["ratio"] = scanMedian / sumMedian;
  }
  state.counters["files"] = count;
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FileHeavyScanVsMd5sum)
    ->Args({1000, 64 << 10})
    ->Args({1000, 1 << 20})
    ->Args({100, 16 << 20})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
