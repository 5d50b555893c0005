// The whole service module (enumeration, file, rating, detail lines, report
// lines) on the real SYSTEM hive of an offline installation against
// RegRipper's services plugin on the same hive file, as whole processes side
// by side: `talvor report --modules services --machine TREE` and
// `regripper -r SYSTEM -p services`, each started directly (no shell),
// interleaved round by round; the medians and their ratio (target: RegRipper
// takes at least ten times as long) are printed at the end. With
// TALVOR_BENCH_BEFORE=<build folder of an earlier build> that build's talvor
// runs in the same rounds. The in-process scan with its report and machine
// lines is measured as well, for scale.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/process_runs.h"
#include "bench/system_hive_tree.h"
#include "engine/hijack_record.h"
#include "platform/machine/machine_builder.h"
#include "platform/machine/offline/offline_machine.h"
#include "scanners/system/srv_module.h"

namespace {

std::map<std::string, bench_process::Medians>& ProcessMedians() {
  static std::map<std::string, bench_process::Medians> medians;
  return medians;
}

bench_process::Command TalvorReport(const std::string& label, const std::string& cli, const std::string& home) {
  return {label,
          {cli, "report", "--modules", "services", "--machine", bench_tree::Shared().root},
          {"TALVOR_HOME=" + home}};
}

void BM_ServiceProcesses(benchmark::State& state) {
  const auto& tree = bench_tree::Shared();
  std::vector<bench_process::Command> commands = {
      TalvorReport("talvor", TALVOR_BINARY_DIR "/cli/talvor", tree.home),
      {"regripper", {"regripper", "-r", tree.system, "-p", "services"}, {}},
  };
  const std::string before = bench_process::BeforeBuild();
  if (!before.empty()) commands.push_back(TalvorReport("talvor before", before + "/cli/talvor", before + "/home"));
  for (auto _ : state) {
    ProcessMedians() = bench_process::RunInterleaved(commands, bench_process::Rounds(15));
    if (ProcessMedians().empty()) state.SkipWithError("a process failed");
  }
}
BENCHMARK(BM_ServiceProcesses)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// In process: the module's scan of the opened installation, each record's
// report line and machine line.
void BM_TalvorServiceScanInProcess(benchmark::State& state) {
  const auto& tree = bench_tree::Shared();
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
    talvor::platform::ScanSpan scan;  // as the engine runs a module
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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& m = ProcessMedians();
  if (m.count("talvor") && m.count("regripper")) {
    std::printf("median process time: talvor report --modules services %.1f ms, regripper -p services %.1f ms; "
                "regripper / talvor = %.1f (target >= 10)\n",
                m["talvor"].seconds * 1e3, m["regripper"].seconds * 1e3, m["regripper"].seconds / m["talvor"].seconds);
    std::printf("median processor time (user and system): talvor %.1f ms, regripper %.1f ms; regripper / talvor = %.1f\n",
                m["talvor"].cpuSeconds * 1e3, m["regripper"].cpuSeconds * 1e3,
                m["regripper"].cpuSeconds / m["talvor"].cpuSeconds);
    if (m.count("talvor before"))
      std::printf("before: talvor report --modules services %.1f ms; regripper / talvor = %.1f; before / after = %.1f\n",
                  m["talvor before"].seconds * 1e3, m["regripper"].seconds / m["talvor before"].seconds,
                  m["talvor before"].seconds / m["talvor"].seconds);
  }
  return 0;
}
