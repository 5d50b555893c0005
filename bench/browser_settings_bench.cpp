// The browser-settings module's full scan on a generated machine whose hosts
// file holds 10,000 and 100,000 lines (short redirect lines, so that the file
// stays under the size limit and is read line by line) and whose Winsock
// catalogue holds a tenth as many providers. The scan must grow with the
// lines: T(100,000) / T(10,000) about 10.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/hijack_record.h"
#include "engine/settings.h"
#include "platform/machine/machine_builder.h"
#include "scanners/browser/settings/fix_module.h"
#include "talvor/talvor.h"

namespace {

using talvor::machine::MachineBuilder;
using talvor::machine::ScopedPlatform;

const char kHosts[] = "C:\\WINDOWS\\system32\\drivers\\etc\\hosts";
const char kTemp[] = "C:\\Documents and Settings\\Administrator\\Local Settings\\Temp";

std::unique_ptr<MachineBuilder> GeneratedMachine(int lines) {
  auto builder = std::make_unique<MachineBuilder>();
  std::string hosts = "127.0.0.1 localhost\r\n";
  for (int i = 0; hosts.size() + 3 <= 300000 && i < lines - 1; ++i) hosts += "x\r\n";
  builder->File(kHosts, hosts).Folder(kTemp);
  nlohmann::json providers = nlohmann::json::array();
  for (int i = 0; i < lines / 10; ++i)
    providers.push_back({{"name", "Provider " + std::to_string(i)}, {"path", "c:\\lsp" + std::to_string(i) + ".dll"}});
  builder->Json("/winsock", providers);
  builder->String(talvor::platform::kHkeyCurrentUser, "Software\\Microsoft\\Internet Explorer\\Main", "Search Page",
                  "http://search.example/");
  return builder;
}

void BM_FixLoad(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  auto builder = GeneratedMachine(lines);
  ScopedPlatform platform(builder->Open());
  talvor::Settings().scanQueryMode = QUERY_LOCAL;
  talvor::CFixModule module;
  size_t listed = 0;
  for (auto _ : state) {
    std::vector<HIJACK_INFO*> items;
    module.Load(items, 1);
    benchmark::DoNotOptimize(items.data());
    state.PauseTiming();
    listed = items.size();
    for (HIJACK_INFO* item : items) talvor::DestroyRecord(item);
    state.ResumeTiming();
  }
  state.counters["lines"] = lines;
  state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_FixLoad)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
