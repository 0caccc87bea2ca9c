// The digest's throughput beside OpenSSL's MD5 on the same work, at each of
// the four source alignments: the program's run (2 MiB in appends of 1 KiB)
// and the same 2 MiB in one append.
//
// Each iteration digests the message once with md5_append and once with
// OpenSSL's MD5_Update, in alternating order, timing each, so that both see
// the same machine. The counter vs_openssl is OpenSSL's median time over the
// digest's median time: 1.0 or more means the digest is at least as fast.
// On a busy machine take the median over a few runs:
//   bench_runtime --benchmark_filter=md5 --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true
#define OPENSSL_SUPPRESS_DEPRECATED  // the MD5_* block interface
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "test/md5.h"

namespace {

constexpr size_t TOTAL_BYTES = 2 * 1024 * 1024;

// The message, with 3 bytes of room in front for the misaligned starts;
// the vector's own storage is aligned far beyond 4.
const std::vector<uint8_t>& benchData() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> bytes(TOTAL_BYTES + 3);
    uint32_t x = 0x12345678;
    for (uint8_t& byte : bytes) {
      x = x * 1664525u + 1013904223u;
      byte = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
  }();
  return data;
}

void digestWithMd5(const uint8_t* data, size_t appendBytes, uint8_t* digest) {
  iop::Md5State state;
  iop::md5_init(&state);
  for (size_t offset = 0; offset < TOTAL_BYTES; offset += appendBytes) {
    iop::md5_append(&state, data + offset, static_cast<int32_t>(appendBytes));
  }
  iop::md5_finish(&state, digest);
}

void digestWithOpenSsl(const uint8_t* data, size_t appendBytes,
                       uint8_t* digest) {
  MD5_CTX context;
  MD5_Init(&context);
  for (size_t offset = 0; offset < TOTAL_BYTES; offset += appendBytes) {
    MD5_Update(&context, data + offset, appendBytes);
  }
  MD5_Final(digest, &context);
}

template <class Digest>
double secondsFor(Digest digest, const uint8_t* data, size_t appendBytes) {
  uint8_t out[16];
  const auto start = std::chrono::steady_clock::now();
  digest(data, appendBytes, out);
  benchmark::DoNotOptimize(out);
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(end - start).count();
}

double median(std::vector<double>& values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Arguments: the append size in bytes, the source address mod 4.
void BM_md5_vs_openssl(benchmark::State& loop) {
  const auto appendBytes = static_cast<size_t>(loop.range(0));
  const uint8_t* data = benchData().data() + loop.range(1);
  std::vector<double> ours;
  std::vector<double> theirs;
  bool oursFirst = true;
  while (loop.KeepRunning()) {
    double oursNow = 0;
    double theirsNow = 0;
    if (oursFirst) {
      oursNow = secondsFor(digestWithMd5, data, appendBytes);
      theirsNow = secondsFor(digestWithOpenSsl, data, appendBytes);
    } else {
      theirsNow = secondsFor(digestWithOpenSsl, data, appendBytes);
      oursNow = secondsFor(digestWithMd5, data, appendBytes);
    }
    oursFirst = !oursFirst;
    ours.push_back(oursNow);
    theirs.push_back(theirsNow);
    loop.SetIterationTime(oursNow);
  }
  loop.SetBytesProcessed(static_cast<int64_t>(loop.iterations()) *
                         static_cast<int64_t>(TOTAL_BYTES));
  if (!ours.empty()) {
    loop.counters["vs_openssl"] = median(theirs) / median(ours);
  }
}
BENCHMARK(BM_md5_vs_openssl)
    ->ArgNames({"append", "align"})
    ->ArgsProduct({{1024, static_cast<int64_t>(TOTAL_BYTES)}, {0, 1, 2, 3}})
    ->UseManualTime()
    ->MinTime(0.5);

}  // namespace
