// DES-ECB decoding throughput of the engine against OpenSSL in the same run.
#include <benchmark/benchmark.h>
#include <openssl/des.h>

#include <cstring>
#include <string>

#include "library/des.h"

namespace {

// Shared by both benchmarks, so that the two decoders run with the same key.
const uint8_t kKey[8] = {0x4B, 0x6F, 0x76, 0x6F, 0x21, 0x53, 0x65, 0x63};

void BM_TalvorDesDecrypt(benchmark::State& state) {
  std::string data(size_t(state.range(0)), 'x');
  talvor::CDes des(kKey);
  for (auto _ : state) {
    // Works in place, so each pass decodes the output of the one before and no refilling is timed.
    des.DecryptEcb(reinterpret_cast<uint8_t*>(&data[0]), data.size());
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_OpenSslDesDecrypt(benchmark::State& state) {
  std::string data(size_t(state.range(0)), 'x');
  DES_key_schedule schedule;
  DES_cblock key;
  std::memcpy(key, kKey, 8);
  // The unchecked call is needed because this key lacks odd parity: its first byte, 0x4B, has four
  // bits set, and the checked call would refuse it.
  DES_set_key_unchecked(&key, &schedule);
  for (auto _ : state) {
    // OpenSSL's call takes one 8-byte block, so 64 KiB needs 8,192 calls. Both sizes used are
    // multiples of 8, so no tail is left over.
    for (size_t i = 0; i + 8 <= data.size(); i += 8)
      DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(&data[i]), reinterpret_cast<DES_cblock*>(&data[i]),
                      &schedule, DES_DECRYPT);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

BENCHMARK(BM_TalvorDesDecrypt)->Arg(64 << 10)->Arg(5 << 20);
BENCHMARK(BM_OpenSslDesDecrypt)->Arg(64 << 10)->Arg(5 << 20);

}  // namespace

BENCHMARK_MAIN();
