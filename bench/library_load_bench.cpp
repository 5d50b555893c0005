// Loading and parsing a 5 MB library file: container check (MD5), DES
// decoding and the text-record parse, as a module does on a changed stamp.
#include <benchmark/benchmark.h>

#include <string>

#include "library/default_rules.h"
#include "library/lib_container.h"
#include "library/text_records.h"

namespace {

// Sums up text records with distinct names until the plain text reaches 5 MiB, then seals it once.
// The final NUL is built as a one-character string because appending a "\0" literal would add
// nothing.
std::string FiveMegabyteTable() {
  std::string text;
  for (int i = 0; text.size() < (5u << 20); ++i)
    text += "{service" + std::to_string(i) + "},{%System%\\svchost.exe},{描述 " + std::to_string(i) + "},{0}\r\n";
  const uint8_t header[16] = {0xE3, 0x24};
  return talvor::SealContainer(header, text + std::string(1, '\0'), talvor::Coding::kDes,
                               talvor::LibraryDesKey());
}

void BM_LoadAndParseTextTable(benchmark::State& state) {
  const std::string file = FiveMegabyteTable();
  size_t records = 0;
  for (auto _ : state) {
    // OpenContainer works on the image it is given, so each pass needs a fresh copy of the sealed
    // file; that copy is part of the measured time.
    std::string image = file;
    if (talvor::OpenContainer(&image, talvor::Coding::kDes, true, talvor::LibraryDesKey()) !=
        talvor::ContainerError::kNone)
      state.SkipWithError("container refused");
    // Reset on each pass, so the counter reports the four-field records of one parse, not a
    // running total.
    records = 0;
    talvor::ForEachTextRecord(image.data() + 32, image.size() - 32, [&](const talvor::TextRecordView& f) {
      records += f.size() == 4;
      return true;
    });
    benchmark::DoNotOptimize(records);
  }
  state.counters["records"] = double(records);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

void BM_LoadRules(benchmark::State& state) {
  std::string body;
  while (body.size() < (5u << 20)) {
    // The explicit length 6 keeps the zero byte at index 3, where a plain C string would end. One
    // record takes 6 + 4 + 4 + 7 + 1 = 22 bytes.
    body += std::string("\x01\x05\x00\x04\x05\x03", 6) + "desc" + '\0' + '\0' + '\x01' + '\x02' + "*\\temp\\" + '\0';
  }
  std::string image = std::string(32, '\0') + body;
  for (auto _ : state) {
    // A new object per pass keeps rules from piling up across iterations.
    talvor::CDefaultRules rules;
    benchmark::DoNotOptimize(rules.LoadFromImage(image));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}

BENCHMARK(BM_LoadAndParseTextTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRules)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
