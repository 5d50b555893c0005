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
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/process_runs.h"

namespace {

const char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr double kTargetMicroseconds = 15;
constexpr double kTargetKb = 1.5;

// A machine directory whose Run key holds `values` entries naming files
// that do not exist, in folders that do (so every look-up walks the drive's
// folders). Written straight to its files, so that this process stays small:
// a started process's peak memory counts its parent's at the start.
class RunMachine {
 public:
  explicit RunMachine(int values) {
    char pattern[] = "/tmp/talvor-run-bench-XXXXXX";
    m_dir = mkdtemp(pattern);
    const std::string drive = m_dir + "/drive_c";
    std::string folders = "'" + drive + "/WINDOWS/system32' '" + drive + "/WINDOWS/system' '" + m_dir + "/registry'";
    for (int i = 0; i < kVendors; ++i) folders += " '" + drive + "/Program Files/Vendor" + std::to_string(i) + "'";
    if (std::system(("mkdir -p " + folders).c_str()) != 0) std::abort();
    std::ofstream(m_dir + "/machine.json") << "{}\n";
    std::ofstream(drive + "/WINDOWS/system32/kernel32.dll") << "MZ";
    std::ofstream reg(m_dir + "/registry/run.reg", std::ios::binary);
    reg << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\" << kRunKey << "]\r\n";
    for (int i = 0; i < values; ++i) {
      char line[160];
      std::snprintf(line, sizeof line,
                    "\"Entry%06d\"=\"C:\\\\Program Files\\\\Vendor%d\\\\Entry%06d.exe /background\"\r\n", i,
                    i % kVendors, i);
      reg << line;
    }
  }
  ~RunMachine() { std::system(("rm -rf '" + m_dir + "'").c_str()); }
  RunMachine(const RunMachine&) = delete;
  RunMachine& operator=(const RunMachine&) = delete;
  const std::string& Dir() const { return m_dir; }

 private:
  static constexpr int kVendors = 50;
  std::string m_dir;
};

struct Build {
  std::string name;  // "after" or "before"
  std::string cli;
  std::string home;
};

void BM_RunScanPerValue(benchmark::State& state) {
  const std::vector<int> sizes = {0, 10000, 100000};
  std::map<int, std::unique_ptr<RunMachine>> machines;
  for (int size : sizes) machines[size] = std::make_unique<RunMachine>(size);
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
