// Opening the real SYSTEM hive of an offline installation and reading name,
// ImagePath, ServiceDll and Description of every service through the
// platform's registry, against RegRipper's services plugin on the same file.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/machine/offline/offline_open.h"
#include "platform/registry.h"

namespace {

using namespace talvor::platform;

struct Tree {
  std::string root;
  std::string system;
  Tree() {
    char pattern[] = "/tmp/talvor-bench-XXXXXX";
    root = mkdtemp(pattern);
    std::string config = root + "/Windows/System32/config";
    std::string cmd = "mkdir -p '" + config + "' && xz -dc '" TALVOR_TESTDATA_DIR
                      "/hives/SYSTEM.xz' > '" + config + "/SYSTEM'";
    if (system_(cmd) != 0) abort();
    system = config + "/SYSTEM";
  }
  ~Tree() { system_("rm -rf '" + root + "'"); }
  static int system_(const std::string& cmd) { return ::system(cmd.c_str()); }
};

Tree& SharedTree() {
  static Tree tree;
  return tree;
}

size_t ReadServices(const std::string& root) {
  std::string error;
  auto opened = talvor::machine::offline::OpenInstallationRegistry(root, "", &error);
  if (!opened) abort();
  IRegistry& reg = *opened->registry;
  KeyHandle services = 0;
  if (reg.OpenKey(kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services", kKeyRead, &services)) abort();
  size_t bytes = 0;
  std::string name, data;
  uint32_t type;
  for (uint32_t i = 0; reg.EnumKey(services, i, &name) == 0; ++i) {
    KeyHandle key = 0;
    if (reg.OpenKey(services, name, kKeyRead, &key) != 0) continue;
    bytes += name.size();
    for (const char* value : {"ImagePath", "Description"})
      if (reg.QueryValue(key, value, &type, &data) == 0) bytes += data.size();
    KeyHandle parameters = 0;
    if (reg.OpenKey(key, "Parameters", kKeyRead, &parameters) == 0) {
      if (reg.QueryValue(parameters, "ServiceDll", &type, &data) == 0) bytes += data.size();
      reg.CloseKey(parameters);
    }
    reg.CloseKey(key);
  }
  reg.CloseKey(services);
  return bytes;
}

void BM_TalvorServices(benchmark::State& state) {
  const std::string root = SharedTree().root;
  for (auto _ : state) benchmark::DoNotOptimize(ReadServices(root));
}
BENCHMARK(BM_TalvorServices)->Unit(benchmark::kMillisecond);

// The same facts from RegRipper (a Perl program, started once per iteration).
void BM_RegRipperServices(benchmark::State& state) {
  const std::string cmd = "regripper -r '" + SharedTree().system + "' -p services > /dev/null 2>&1";
  for (auto _ : state)
    if (::system(cmd.c_str()) != 0) state.SkipWithError("regripper failed");
}
BENCHMARK(BM_RegRipperServices)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
