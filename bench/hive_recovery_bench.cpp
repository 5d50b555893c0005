// Recovering the real dirty classes hive from its two transaction logs, file
// to file, against reading the hive file alone (the floor of any recovery).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/machine/offline/hive_recovery.h"

namespace {

struct Folder {
  std::string root;
  std::string hive;
  Folder() {
    char pattern[] = "/tmp/talvor-bench-XXXXXX";
    root = mkdtemp(pattern);
    hive = root + "/UsrClass.dat";
    for (const char* name : {"UsrClass.dat", "UsrClass.dat.LOG1", "UsrClass.dat.LOG2"}) {
      std::string cmd = std::string("xz -dc '" TALVOR_TESTDATA_DIR "/hives/") + name + ".xz' > '" +
                        root + "/" + name + "'";
      if (::system(cmd.c_str()) != 0) abort();
    }
  }
  ~Folder() { ::system(("rm -rf '" + root + "'").c_str()); }
};

Folder& Shared() {
  static Folder folder;
  return folder;
}

void BM_ReadHiveAlone(benchmark::State& state) {
  const std::string& hive = Shared().hive;
  for (auto _ : state) {
    std::ifstream in(hive, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    benchmark::DoNotOptimize(bytes.str().size());
  }
}
BENCHMARK(BM_ReadHiveAlone)->Unit(benchmark::kMillisecond);

void BM_RecoverHiveToFile(benchmark::State& state) {
  const std::string& hive = Shared().hive;
  std::string out = Shared().root + "/recovered.dat";
  for (auto _ : state) {
    ::unlink(out.c_str());
    std::string report;
    if (!talvor::machine::offline::WriteRecoveredHive(hive, out, &report)) {
      state.SkipWithError(report.c_str());
      break;
    }
  }
}
BENCHMARK(BM_RecoverHiveToFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
