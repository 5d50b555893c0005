// The plug-in module on generated machines with 1,000 and 10,000 class
// registrations (helper objects, toolbars and search hooks in turn, each
// class with its name and server under the machine's classes, every tenth
// class in the user's classes), rated against a Libclsid.dat that knows half
// of them. The scan must grow linearly: T(10,000) / T(1,000) about 10.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/hijack_record.h"
#include "engine/settings.h"
#include "library/lib_container.h"
#include "platform/machine/machine_builder.h"
#include "scanners/browser/plugins/clsid_module.h"
#include "talvor/talvor.h"

namespace {

using talvor::machine::MachineBuilder;
using talvor::machine::ScopedPlatform;
namespace platform = talvor::platform;

// The index appears in the first and last groups, which makes the IDs distinct: 10 gives
// {1000000A-0000-4000-8000-00000000000A}. The base 0x10000000 keeps the first group at eight
// digits without leading zeros.
std::string ClassId(int i) {
  char id[64];
  std::snprintf(id, sizeof id, "{%08X-0000-4000-8000-%012X}", 0x10000000 + i, i);
  return id;
}

// Stepping by two lists the even classes, so 1,000 classes give 500 entries and the odd ones stay
// unknown to the library. The second field runs through 0 to 6; class 8, for example, gets 1.
std::string LibraryImage(int classes) {
  std::string body = "; generated\r\n";
  for (int i = 0; i < classes; i += 2) {
    const std::string id = ClassId(i);
    body += "{" + id.substr(1, id.size() - 2) + "},{" + std::to_string(i % 7) + "},{},{Generated plug-in},{Vendor}\r\n";
  }
  const uint8_t header[16] = {0xE3, 0x24};
  // The text is sealed with the engine's own library key, so the module has to decode it as it
  // would a real library file.
  return talvor::SealContainer(header, body, talvor::Coding::kDes, talvor::LibraryDesKey());
}

std::unique_ptr<MachineBuilder> GeneratedMachine(int classes) {
  auto builder = std::make_unique<MachineBuilder>();
  // One 64 KiB file is the server of all the classes, so the number of classes grows without the
  // number of files growing.
  builder->File("C:\\Program Files\\Vendor\\plugin.dll", std::string(64 * 1024, 'p'));
  for (int i = 0; i < classes; ++i) {
    const std::string id = ClassId(i);
    // Picks classes 9, 19, 29 and so on. Their name and server go under the user's classes and are
    // not written under the machine's, so the module has to look in both places.
    const bool user = i % 10 == 9;
    const platform::RootKey classRoot = user ? platform::kHkeyCurrentUser : platform::kHkeyLocalMachine;
    const std::string classKey = std::string(user ? "Software\\Classes\\CLSID\\" : "SOFTWARE\\Classes\\CLSID\\") + id;
    builder->String(classRoot, classKey, "", "Plugin " + std::to_string(i));
    builder->String(classRoot, classKey + "\\InprocServer32", "", "C:\\Program Files\\Vendor\\plugin.dll");
    // Each class is registered in exactly one of three places, which is why the scan should list
    // as many items as there are classes. A helper object is a subkey named by the ID, while
    // toolbars and search hooks are values named by it. For 1,000 classes the split is 334, 333
    // and 333.
    switch (i % 3) {
      case 0: builder->Key(platform::kHkeyLocalMachine, std::string(talvor::kHelperObjectsKey) + "\\" + id); break;
      case 1: builder->String(platform::kHkeyCurrentUser, talvor::kToolbarKey, id, ""); break;
      default: builder->String(platform::kHkeyLocalMachine, talvor::kSearchHooksKey, id, ""); break;
    }
  }
  builder->EngineFile("Libclsid.dat", LibraryImage(classes));
  return builder;
}

void BM_ClsidLoad(benchmark::State& state) {
  const int classes = static_cast<int>(state.range(0));
  auto builder = GeneratedMachine(classes);
  ScopedPlatform scoped(builder->Open());
  talvor::Settings().scanQueryMode = QUERY_LOCAL;
  talvor::CClsidModule module;
  for (auto _ : state) {
    std::vector<HIJACK_INFO*> items;
    module.Load(items);
    benchmark::DoNotOptimize(items.data());
    state.PauseTiming();
    // A scan that lost or doubled a class would give a time for different work, so the count is
    // checked, with the clock stopped.
    if (items.size() != static_cast<size_t>(classes)) state.SkipWithError("unexpected item count");
    for (HIJACK_INFO* item : items) talvor::DestroyRecord(item);
    state.ResumeTiming();
  }
  state.counters["classes"] = classes;
}
BENCHMARK(BM_ClsidLoad)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
