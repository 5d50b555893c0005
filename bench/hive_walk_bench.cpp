// Every key and value of the real SYSTEM hive walked through the offline
// registry (OpenKey, EnumKey, EnumValue, CloseKey: what the scanners use)
// against the plain libhivex walk of hivex_walk.c, as whole processes side by
// side (this program with --walk-offline TREE against hivex_walk HIVE, run
// interleaved) and in process (each opening the hive and walking it). Both
// walks must meet the same keys and values; the medians and their ratios
// (target: at most 1.5) are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/hivex_walk.h"
#include "bench/process_runs.h"
#include "bench/system_hive_tree.h"
#include "platform/machine/offline/offline_open.h"

namespace {

using talvor::platform::IRegistry;
using talvor::platform::KeyHandle;

// Totals of one walk. The starting key itself is not counted, since a key is added when it is
// opened as a child. The bytes are summed but not compared with the other walk.
struct Counts {
  uint64_t keys = 0, values = 0, bytes = 0;
};

// Walks depth first: the key's own values, then each subkey with everything below it. It adds to
// counts without clearing them, so a caller who wants the totals of one walk must start from zero.
void WalkKey(IRegistry& registry, KeyHandle key, bool hiveRoot, Counts* counts) {
  std::string name, data;
  uint32_t type = 0;
  // The index rises until a call does not succeed. The end of the list and a real error look the
  // same here; a walk cut short shows up as a difference when main compares the counts.
  for (uint32_t i = 0; registry.EnumValue(key, i, &name, &type, &data) == talvor::platform::kErrorSuccess; ++i) {
    ++counts->values;
    counts->bytes += data.size();
  }
  for (uint32_t i = 0; registry.EnumKey(key, i, &name) == talvor::platform::kErrorSuccess; ++i) {
    // CurrentControlSet is the link Windows makes to a control set the walk meets anyway.
    if (hiveRoot && name == "CurrentControlSet") continue;
    KeyHandle child = 0;
    // A subkey that does not open is passed over uncounted, so it too would appear as a difference
    // in main. The recursive call passes false for hiveRoot, so a key named CurrentControlSet
    // further down is walked like the rest.
    if (registry.OpenKey(key, name, talvor::platform::kKeyRead, &child) != talvor::platform::kErrorSuccess) continue;
    ++counts->keys;
    WalkKey(registry, child, false, counts);
    // Closed once its whole subtree is done, so the walk holds one open handle per level and not
    // one per key.
    registry.CloseKey(child);
  }
}

// Opens the installation at `tree` and walks HKEY_LOCAL_MACHINE\SYSTEM.
bool OfflineWalk(const std::string& tree, Counts* counts) {
  std::string error;
  auto opened = talvor::machine::offline::OpenInstallationRegistry(tree, "", &error);
  if (!opened) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  KeyHandle system = 0;
  if (opened->registry->OpenKey(talvor::platform::kHkeyLocalMachine, "SYSTEM", talvor::platform::kKeyRead,
                                &system) != talvor::platform::kErrorSuccess)
    return false;
  // SYSTEM is the root of its hive, hence true. The registry belongs to opened, so the key is
  // closed before opened goes out of scope.
  WalkKey(*opened->registry, system, true, counts);
  opened->registry->CloseKey(system);
  return true;
}

// Filled by BM_WalkProcesses and read by main after the benchmarks have run. It stays empty when
// that benchmark is filtered out.
std::map<std::string, bench_process::Medians>& ProcessMedians() {
  static std::map<std::string, bench_process::Medians> medians;
  return medians;
}
std::map<std::string, double>& InProcessSeconds() {
  static std::map<std::string, double> seconds;
  return seconds;
}

// Finds this program's own file, so that BM_WalkProcesses can start it again as the walker.
// readlink writes no terminator, so the string is built from the returned length; a failure gives
// an empty string.
std::string SelfPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

void BM_WalkProcesses(benchmark::State& state) {
  const auto& tree = bench_tree::Shared();
  std::vector<bench_process::Command> commands = {
      {"offline registry", {SelfPath(), "--walk-offline", tree.root}, {}},
      {"libhivex", {TALVOR_BINARY_DIR "/bench/hivex_walk", tree.system}, {}},
  };
  // The same walker built from an earlier tree, when there is one.
  const std::string before = bench_process::BeforeBuild();
  // An earlier build may not have this program, so it is checked first and left out if it is
  // absent. Without the check, one missing program would fail the whole comparison.
  if (!before.empty() && access((before + "/bench/hive_walk_bench").c_str(), X_OK) == 0)
    commands.push_back({"offline registry before", {before + "/bench/hive_walk_bench", "--walk-offline", tree.root}, {}});
  for (auto _ : state) {
    ProcessMedians() = bench_process::RunInterleaved(commands, bench_process::Rounds(15));
    if (ProcessMedians().empty()) state.SkipWithError("a walk failed");
  }
}
// One iteration is enough because the repeated rounds and their medians are made inside
// RunInterleaved.
BENCHMARK(BM_WalkProcesses)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OfflineRegistryWalk(benchmark::State& state) {
  const auto& tree = bench_tree::Shared();
  Counts counts;
  for (auto _ : state) {
    // OfflineWalk adds to what it is given, so without this reset the counters would grow with the
    // number of iterations.
    counts = Counts();
    if (!OfflineWalk(tree.root, &counts)) state.SkipWithError("the installation did not open");
  }
  state.counters["keys"] = static_cast<double>(counts.keys);
  state.counters["values"] = static_cast<double>(counts.values);
}
// MinTime becomes part of the benchmark's reported name, and main looks the result up by that
// name. Changing 2.0 here means changing the text there as well.
BENCHMARK(BM_OfflineRegistryWalk)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_HivexWalk(benchmark::State& state) {
  const auto& tree = bench_tree::Shared();
  HivexWalkCounts counts{};
  for (auto _ : state)
    if (!HivexWalk(tree.system.c_str(), &counts)) state.SkipWithError("the hive did not open");
  state.counters["keys"] = static_cast<double>(counts.keys);
  state.counters["values"] = static_cast<double>(counts.values);
}
BENCHMARK(BM_HivexWalk)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each in-process benchmark's mean time per walk.
class Keeper : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The time comes in the benchmark's own unit, milliseconds here, and is kept in seconds: 42 ms
    // is stored as 0.042, and main multiplies by 1e3 to print it. Failed runs are left out. The
    // base class is still called, so the usual table is printed.
    for (const Run& run : runs)
      if (!run.error_occurred && run.iterations > 0)
        InProcessSeconds()[run.benchmark_name()] = run.GetAdjustedRealTime() / 1e3;
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The mode in which BM_WalkProcesses starts this program. It must come before the comparison and
  // the benchmarks, or each child would run them all again. Exit code 1 tells the parent that the
  // walk failed.
  if (argc == 3 && std::strcmp(argv[1], "--walk-offline") == 0) {
    Counts counts;
    if (!OfflineWalk(argv[2], &counts)) return 1;
    std::printf("%llu keys, %llu values\n", static_cast<unsigned long long>(counts.keys),
                static_cast<unsigned long long>(counts.values));
    return 0;
  }
  // Both walks meet the same keys and values, or the comparison means nothing.
  Counts offline;
  HivexWalkCounts plain{};
  if (!OfflineWalk(bench_tree::Shared().root, &offline) || !HivexWalk(bench_tree::Shared().system.c_str(), &plain) ||
      offline.keys != plain.keys || offline.values != plain.values) {
    // Also printed when a hive did not open. If the offline walk fails, the libhivex walk is not
    // tried and its counts show as 0.
    std::fprintf(stderr, "the walks differ: offline registry %llu keys %llu values, libhivex %llu keys %llu values\n",
                 static_cast<unsigned long long>(offline.keys), static_cast<unsigned long long>(offline.values),
                 static_cast<unsigned long long>(plain.keys), static_cast<unsigned long long>(plain.values));
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  Keeper keeper;
  // The keeper has to be passed in here, since its ReportRuns is what fills InProcessSeconds() for
  // the summary below.
  benchmark::RunSpecifiedBenchmarks(&keeper);
  benchmark::Shutdown();
  std::printf("walked %llu keys and %llu values of SYSTEM\n", static_cast<unsigned long long>(plain.keys),
              static_cast<unsigned long long>(plain.values));
  auto& p = ProcessMedians();
  // A benchmark filter can leave either result out. Without the test, operator[] would insert an
  // empty entry and the ratio would be worked out from zeros.
  if (p.count("offline registry") && p.count("libhivex"))
    std::printf("median process time: offline registry walk %.1f ms, libhivex walk %.1f ms; ratio %.2f (target <= 1.5)\n",
                p["offline registry"].seconds * 1e3, p["libhivex"].seconds * 1e3,
                p["offline registry"].seconds / p["libhivex"].seconds);
  // Time spent on the processor leaves out waiting, for example for the disk, so it can give
  // another ratio than the elapsed time above.
  if (p.count("offline registry") && p.count("libhivex"))
    std::printf("median processor time (user and system): offline registry walk %.1f ms, libhivex walk %.1f ms; ratio %.2f\n",
                p["offline registry"].cpuSeconds * 1e3, p["libhivex"].cpuSeconds * 1e3,
                p["offline registry"].cpuSeconds / p["libhivex"].cpuSeconds);
  // A before / after value above 1 means the present build is faster: 30 ms before and 20 ms now
  // give 1.50.
  if (p.count("offline registry before") && p.count("offline registry"))
    std::printf("before: offline registry walk %.1f ms; ratio to libhivex %.2f; before / after = %.2f\n",
                p["offline registry before"].seconds * 1e3,
                p["offline registry before"].seconds / p["libhivex"].seconds,
                p["offline registry before"].seconds / p["offline registry"].seconds);
  auto& s = InProcessSeconds();
  // These must match the reported names to the letter, with the minimum time written to three
  // decimals. If they do not, the lookup finds nothing and the line is silently left out.
  const std::string offlineName = "BM_OfflineRegistryWalk/min_time:2.000", hivexName = "BM_HivexWalk/min_time:2.000";
  if (s.count(offlineName) && s.count(hivexName))
    std::printf("in process (open and walk): offline registry %.1f ms, libhivex %.1f ms; ratio %.2f (target <= 1.5)\n",
                s[offlineName] * 1e3, s[hivexName] * 1e3, s[offlineName] / s[hivexName]);
  return 0;
}
