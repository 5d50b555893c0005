// MD5 throughput of the engine's implementation against OpenSSL's on the same
// buffers. OpenSSL is the baseline here only; the engine never links it.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <string>

#include "library/md5.h"

namespace {

// One random 16 MiB buffer; each size hashes its first bytes.
const std::string& Buffer() {
  static const std::string data = [] {
    std::string bytes(16 << 20, '\0');
    std::mt19937 random(1);
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
  }();
  return data;
}

void BM_TalvorMd5(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string& data = Buffer();
  uint8_t digest[16];
  for (auto _ : state) {
    talvor::Md5(data.data(), size, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_OpenSslMd5(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string& data = Buffer();
  const EVP_MD* md5 = EVP_md5();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md5, nullptr);
    EVP_DigestUpdate(ctx, data.data(), size);
    EVP_DigestFinal_ex(ctx, digest, &length);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

}  // namespace

BENCHMARK(BM_TalvorMd5)->Arg(64)->Arg(4096)->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK(BM_OpenSslMd5)->Arg(64)->Arg(4096)->Arg(1 << 20)->Arg(16 << 20);

BENCHMARK_MAIN();
