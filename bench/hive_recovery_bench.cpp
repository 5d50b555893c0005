// Recovering the real dirty classes hive from its two transaction logs, file
// to file, against reading the hive file alone through the same reader (a
// folder without its logs: the floor of any recovery).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/machine/offline/hive_recovery.h"

namespace {

struct Folder {
  std::string root;
  std::string hive;
  std::string alone;  // the same hive in a folder of its own
  Folder() {
    char pattern[] = "/tmp/talvor-bench-XXXXXX";
    root = mkdtemp(pattern);
    hive = root + "/UsrClass.dat";
    for (const char* name : {"UsrClass.dat", "UsrClass.dat.LOG1", "UsrClass.dat.LOG2"}) {
      std::string cmd = std::string("xz -dc '" TALVOR_TESTDATA_DIR "/hives/") + name + ".xz' > '" +
                        root + "/" + name + "'";
      if (::system(cmd.c_str()) != 0) abort();
    }
    alone = root + "/alone/UsrClass.dat";
    std::string copy = "mkdir '" + root + "/alone' && cp '" + hive + "' '" + alone + "'";
    if (::system(copy.c_str()) != 0) abort();
  }
  ~Folder() { ::system(("rm -rf '" + root + "'").c_str()); }
};

Folder& Shared() {
  static Folder folder;
  return folder;
}

void BM_ReadHiveAlone(benchmark::State& state) {
  const std::string& hive = Shared().alone;
  for (auto _ : state) {
    talvor::machine::offline::RecoveredHive read;
    std::string error;
    if (!talvor::machine::offline::ReadHiveWithLogs(hive, &read, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(read.image.size());
  }
}
BENCHMARK(BM_ReadHiveAlone)->Unit(benchmark::kMillisecond);

// The replay in memory, as a scan does it: the hive and both logs read, the
// logs applied; nothing written.
void BM_RecoverHiveInMemory(benchmark::State& state) {
  const std::string& hive = Shared().hive;
  for (auto _ : state) {
    talvor::machine::offline::RecoveredHive read;
    std::string error;
    if (!talvor::machine::offline::ReadHiveWithLogs(hive, &read, &error) || !read.replay.Applied()) {
      state.SkipWithError("nothing recovered");
      break;
    }
    benchmark::DoNotOptimize(read.image.size());
  }
}
BENCHMARK(BM_RecoverHiveInMemory)->Unit(benchmark::kMillisecond);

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
