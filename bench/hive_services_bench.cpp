// The whole service scan of the real SYSTEM hive of an offline installation
// (enumeration, file, rating, detail lines, report lines) against RegRipper's
// services plugin on the same file.
//
// Fair pairs: a cold process start of `talvor report --modules services`
// against RegRipper's process (both read the hive from the start and write
// their text), and the in-process scan with its report and machine lines for
// scale. The median of each process run and their ratio are printed at the end.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "engine/hijack_record.h"
#include "platform/machine/machine_builder.h"
#include "platform/machine/offline/offline_machine.h"
#include "scanners/system/srv_module.h"

namespace {

struct Tree {
  std::string root;
  std::string system;
  std::string home;
  Tree() {
    char pattern[] = "/tmp/talvor-bench-XXXXXX";
    root = mkdtemp(pattern);
    std::string config = root + "/Windows/System32/config";
    home = root + "/engine-home";  // the engine's folder as the build installs it
    std::string cmd = "mkdir -p '" + config + "' '" + home + "' && xz -dc '" TALVOR_TESTDATA_DIR
                      "/hives/SYSTEM.xz' > '" + config + "/SYSTEM' && cp -a '" TALVOR_HOME_DIR
                      "/.' '" + home + "/'";
    if (Shell(cmd) != 0) abort();
    system = config + "/SYSTEM";
  }
  ~Tree() { Shell("rm -rf '" + root + "'"); }
  static int Shell(const std::string& cmd) { return ::system(cmd.c_str()); }
};

Tree& SharedTree() {
  static Tree tree;
  return tree;
}

// Wall-clock seconds of each iteration, by benchmark.
std::map<std::string, std::vector<double>>& Samples() {
  static std::map<std::string, std::vector<double>> samples;
  return samples;
}

void TimeCommand(benchmark::State& state, const std::string& name, const std::string& cmd) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (::system(cmd.c_str()) != 0) {
      state.SkipWithError((name + " failed").c_str());
      return;
    }
    Samples()[name].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void BM_TalvorReportProcess(benchmark::State& state) {
  const Tree& tree = SharedTree();
  TimeCommand(state, "talvor",
              "TALVOR_HOME='" + tree.home + "' '" TALVOR_BINARY_DIR "/cli/talvor' report --modules services "
              "--machine '" + tree.root + "' > /dev/null 2>&1");
}
BENCHMARK(BM_TalvorReportProcess)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();

// The same facts from RegRipper (a Perl program, started once per iteration).
void BM_RegRipperServicesProcess(benchmark::State& state) {
  TimeCommand(state, "regripper", "regripper -r '" + SharedTree().system + "' -p services > /dev/null 2>&1");
}
BENCHMARK(BM_RegRipperServicesProcess)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();

// In process: the module's scan of the opened installation, each record's
// report line and machine line.
void BM_TalvorServiceScanInProcess(benchmark::State& state) {
  const Tree& tree = SharedTree();
  setenv("TALVOR_HOME", tree.home.c_str(), 1);
  std::string error;
  auto platform = talvor::machine::OpenOfflineInstallation(tree.root, "", &error);
  if (!platform) {
    state.SkipWithError(error.c_str());
    return;
  }
  talvor::machine::ScopedPlatform scoped(std::move(platform));
  talvor::CSrvModule module;
  char line[520];
  for (auto _ : state) {
    std::vector<HIJACK_INFO*> items;
    module.Load(items);
    std::string machineText;
    size_t written = 0;
    for (HIJACK_INFO* item : items) {
      if (!item) continue;
      written += module.WriteReportLine(item, line, sizeof line);
      module.WriteMachineLine(item, &machineText);
    }
    benchmark::DoNotOptimize(written + machineText.size());
    for (HIJACK_INFO* item : items) talvor::DestroyRecord(item);
  }
}
BENCHMARK(BM_TalvorServiceScanInProcess)->Unit(benchmark::kMillisecond);

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& samples = Samples();
  if (!samples["talvor"].empty() && !samples["regripper"].empty()) {
    const double talvor = Median(samples["talvor"]), regripper = Median(samples["regripper"]);
    std::printf("median process time: talvor report --modules services %.1f ms, regripper -p services %.1f ms; "
                "regripper / talvor = %.1f\n",
                talvor * 1000, regripper * 1000, regripper / talvor);
  }
  return 0;
}
