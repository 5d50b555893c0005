// What a command pays before it does its work: `talvor --help`, a small Run
// scan of a machine whose entries name missing files (no signature to
// check), and a program that only loads libtalvor.so, each started as a
// whole process (medians of interleaved rounds, TALVOR_BENCH_ROUNDS, default
// 60; the library is loaded by the plain C program load_library, so that
// only what it maps is counted). /bin/true is the floor. With TALVOR_BENCH_BEFORE=<build folder of an
// earlier build> that build's programs run in the same rounds, and the
// before/after ratios are printed.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/process_runs.h"

namespace {

// A machine with a Run key of a few entries whose files do not exist.
class SmallMachine {
 public:
  SmallMachine() {
    char pattern[] = "/tmp/talvor-startup-bench-XXXXXX";
    m_dir = mkdtemp(pattern);
    if (std::system(("mkdir -p '" + m_dir + "/drive_c/WINDOWS/system32' '" + m_dir + "/registry'").c_str()) != 0)
      std::abort();
    std::ofstream(m_dir + "/machine.json") << "{}\n";
    std::ofstream reg(m_dir + "/registry/run.reg", std::ios::binary);
    reg << "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n";
    for (int i = 0; i < 5; ++i)
      reg << "\"Entry" << i << "\"=\"C:\\\\Program Files\\\\Vendor\\\\entry" << i << ".exe\"\r\n";
  }
  ~SmallMachine() { std::system(("rm -rf '" + m_dir + "'").c_str()); }
  SmallMachine(const SmallMachine&) = delete;
  SmallMachine& operator=(const SmallMachine&) = delete;
  const std::string& Dir() const { return m_dir; }

 private:
  std::string m_dir;
};

struct Build {
  std::string name;  // "after" or "before"
  std::string folder;
};

void BM_StartUp(benchmark::State& state) {
  SmallMachine machine;
  std::vector<Build> builds = {{"after", TALVOR_BINARY_DIR}};
  const std::string before = bench_process::BeforeBuild();
  if (!before.empty()) builds.push_back({"before", before});
  const std::vector<std::string> kinds = {"talvor --help", "small scan", "load libtalvor.so"};
  std::vector<bench_process::Command> commands = {{"/bin/true", {"/bin/true"}, {}}};
  for (const Build& b : builds) {
    const std::string home = "TALVOR_HOME=" + b.folder + "/home";
    commands.push_back({b.name + " " + kinds[0], {b.folder + "/cli/talvor", "--help"}, {home}});
    commands.push_back({b.name + " " + kinds[1],
                        {b.folder + "/cli/talvor", "scan", "--modules", "run", "--machine", machine.Dir()},
                        {home}});
    commands.push_back({b.name + " " + kinds[2], {TALVOR_BINARY_DIR "/bench/load_library", b.folder + "/libtalvor.so"}, {home}});
  }
  std::map<std::string, bench_process::Medians> medians;
  for (auto _ : state) {
    medians = bench_process::RunInterleaved(commands, bench_process::Rounds(60));
    if (medians.empty()) {
      state.SkipWithError("a command failed");
      return;
    }
  }
  std::printf("%-28s: %.2f ms\n", "/bin/true", medians["/bin/true"].seconds * 1e3);
  for (const std::string& kind : kinds) {
    for (const Build& b : builds) {
      const auto& m = medians[b.name + " " + kind];
      std::printf("%-28s: %.2f ms (cpu %.2f ms, peak %.1f MB)\n", (b.name + " " + kind).c_str(), m.seconds * 1e3,
                  m.cpuSeconds * 1e3, m.maxRssKb / 1024);
      state.counters[b.name + " " + kind + " ms"] = m.seconds * 1e3;
    }
    if (builds.size() > 1)
      std::printf("%-28s: before / after = %.2f\n", kind.c_str(),
                  medians["before " + kind].seconds / medians["after " + kind].seconds);
  }
}
BENCHMARK(BM_StartUp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
