// The browser-shortcut scan (EngScanBrowser) of a desktop holding 1,000 to
// 10,000 shortcuts of the system browser, one of them hijacked. The scan must
// grow with the shortcuts: T(10,000) / T(1,000) about 10.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/hijack_record.h"
#include "engine/settings.h"
#include "platform/machine/machine_builder.h"
#include "platform/machine/shell_link_file.h"
#include "scanners/browser/settings/fix_module.h"
#include "talvor/talvor.h"

namespace {

using talvor::machine::MachineBuilder;
using talvor::machine::ScopedPlatform;

const char kIe[] = "C:\\Program Files\\Internet Explorer\\iexplore.exe";
const std::string kDesktop = "C:\\Documents and Settings\\Wei\\Desktop";

// Returns the bytes of a .lnk file that points at kIe. Empty arguments make a plain shortcut; a
// web address as argument makes the hijacked one.
std::string Link(const std::string& arguments) {
  talvor::platform::ShellLink link;
  link.targetPath = kIe;
  link.arguments = arguments;
  return talvor::machine::SerializeShellLink(link);
}

void BM_ScanBrowser(benchmark::State& state) {
  const int shortcuts = static_cast<int>(state.range(0));
  MachineBuilder builder;
  // The user name has to match the Wei folder in kDesktop, and kIe is created so that the
  // shortcuts' target exists on the machine.
  builder.Os(talvor::platform::kPlatformNt, 5, 1, 2600, "Service Pack 3").UserName("Wei").File(kIe, "MZ");
  const std::string clean = Link("");
  // Starting at 1 leaves room for the hijacked shortcut: for 1,000, link1 to link999 and
  // hijacked.lnk make 1,000 files. The clean bytes are the same for each link, so they are built
  // once.
  for (int i = 1; i < shortcuts; ++i) builder.File(kDesktop + "\\link" + std::to_string(i) + ".lnk", clean);
  builder.File(kDesktop + "\\hijacked.lnk", Link("http://evil.example/"));
  ScopedPlatform platform(builder.Open());
  talvor::Settings().scanQueryMode = QUERY_LOCAL;
  talvor::CFixModule module;
  size_t listed = 0;
  for (auto _ : state) {
    std::vector<HIJACK_INFO*> items;
    module.ScanBrowser(items, 1);
    benchmark::DoNotOptimize(items.data());
    // The records belong to the caller after the scan. They are freed with the clock stopped, so
    // the result measures the scan and not the clean-up.
    state.PauseTiming();
    listed = items.size();
    for (HIJACK_INFO* item : items) talvor::DestroyRecord(item);
    state.ResumeTiming();
  }
  state.counters["shortcuts"] = shortcuts;
  state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_ScanBrowser)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
