// The digest's throughput beside OpenSSL's MD5 on the same work: the
// program's run, 2 MiB in appends of 1 KiB.
#define OPENSSL_SUPPRESS_DEPRECATED  // the MD5_* block interface
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <cstdint>
#include <vector>

#include "test/md5.h"

namespace {

constexpr size_t kTotalBytes = 2 * 1024 * 1024;
constexpr size_t kAppendBytes = 1024;

const std::vector<uint8_t>& benchData() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> bytes(kTotalBytes);
    uint32_t x = 0x12345678;
    for (uint8_t& byte : bytes) {
      x = x * 1664525u + 1013904223u;
      byte = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
  }();
  return data;
}

void BM_md5_append_1k(benchmark::State& loop) {
  const std::vector<uint8_t>& data = benchData();
  while (loop.KeepRunning()) {
    iop::Md5State state;
    iop::md5_init(&state);
    for (size_t offset = 0; offset < kTotalBytes; offset += kAppendBytes) {
      iop::md5_append(&state, data.data() + offset, kAppendBytes);
    }
    uint8_t digest[16];
    iop::md5_finish(&state, digest);
    benchmark::DoNotOptimize(digest);
  }
  loop.SetBytesProcessed(static_cast<int64_t>(loop.iterations()) * kTotalBytes);
}
BENCHMARK(BM_md5_append_1k);

void BM_openssl_md5_1k(benchmark::State& loop) {
  const std::vector<uint8_t>& data = benchData();
  while (loop.KeepRunning()) {
    MD5_CTX context;
    MD5_Init(&context);
    for (size_t offset = 0; offset < kTotalBytes; offset += kAppendBytes) {
      MD5_Update(&context, data.data() + offset, kAppendBytes);
    }
    uint8_t digest[16];
    MD5_Final(digest, &context);
    benchmark::DoNotOptimize(digest);
  }
  loop.SetBytesProcessed(static_cast<int64_t>(loop.iterations()) * kTotalBytes);
}
BENCHMARK(BM_openssl_md5_1k);

}  // namespace
