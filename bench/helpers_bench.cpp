// Helper libraries: the trust library's MD5 against OpenSSL's, and a full
// cloud rating of 1000 files through the stand-in cloud query library.
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/hijack_record.h"
#include "online/cloud_query.h"
#include "platform/machine/helpers/stand_in_helpers.h"
#include "platform/machine/machine_builder.h"
#include "plugins/helper_text.h"

namespace {

void BM_HelperMd5(benchmark::State& state) {
  const std::string bytes(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(talvor::plugins::Md5Hex(bytes));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HelperMd5)->Arg(4096)->Arg(1 << 20);

void BM_OpenSslMd5(benchmark::State& state) {
  // The input is the same as in BM_HelperMd5, a run of one letter of the same length, so the two
  // rates can be compared directly.
  const std::string bytes(static_cast<size_t>(state.range(0)), 'x');
  unsigned char digest[MD5_DIGEST_LENGTH];
  for (auto _ : state) {
    MD5(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenSslMd5)->Arg(4096)->Arg(1 << 20);

class CLineEightQuery : public talvor::CCloudQuery {
 public:
  int MatchResult(HIJACK_INFO* item, const talvor::SMART_QUERY_RESULT& result) override {
    return talvor::ApplyCloudResult(item, talvor::DetailMd5Text(item, 8), result);
  }
};

void BM_CloudRating(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  talvor::machine::RegisterStandInHelpers();
  talvor::machine::MachineBuilder builder;
  std::string database;
  std::vector<std::string> digests;
  for (int i = 0; i < files; ++i) {
    char md5[33];
    // The digest is just the index as 32 hex digits, so 10 ends in 0a after thirty zeros. That
    // keeps the digests distinct without hashing anything; the buffer's 33rd byte is for the
    // terminator.
    std::snprintf(md5, sizeof md5, "%032x", i);
    digests.push_back(md5);
    // A database line holds the digest, a verdict from 0 to 8 and a name, separated by tabs. File
    // 10, for example, gets verdict 1.
    database += std::string(md5) + "\t" + std::to_string(i % 9) + "\tfile\n";
  }
  // Both files must be on the machine before builder.Open(), and the helpers are registered
  // earlier still, so that the query finds them when it opens.
  builder.EngineFile("deepscan\\Rerarodavare.dll", "marker").EngineFile("CloudVerdicts.txt", database);
  talvor::machine::ScopedPlatform scoped(builder.Open());
  std::vector<HIJACK_INFO*> items;
  for (const std::string& md5 : digests) {
    HIJACK_INFO* item = talvor::CreateRecord();
    talvor::SetTextF(item->details[8], "MD5值:%s", md5.c_str());
    items.push_back(item);
  }
  // The records are made once and rated again on each pass, so the time covers opening the query,
  // adding, flushing and closing, but not creating records.
  for (auto _ : state) {
    CLineEightQuery query;
    query.Open();
    query.ResetBatch();
    // All the entries share one path; the digest alone tells them apart. Flush follows the last
    // Add and comes before Close, while the query is still open.
    for (const std::string& md5 : digests) query.Add(items, "C:\\f.exe", md5.c_str(), 100);
    query.Flush(items);
    query.Close();
  }
  for (HIJACK_INFO* item : items) talvor::DestroyRecord(item);
  state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(BM_CloudRating)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
