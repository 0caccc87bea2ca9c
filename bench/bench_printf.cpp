// The program's own message formats through iop::snprintf and through the
// host C library's snprintf, with the same arguments and the same buffer.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "libc/stdio.h"

namespace {

// Each iteration formats every message the program prints with arguments,
// with the values a clean run prints.
template <typename Snprintf>
void formatProgramMessages(benchmark::State& state, Snprintf format) {
  char buffer[64];
  const unsigned address = 0x1740A0E0u;
  const unsigned char digest[16] = {0xD4, 0x1D, 0x8C, 0xD9, 0x8F, 0x00,
                                    0xB2, 0x04, 0xE9, 0x80, 0x09, 0x98,
                                    0xEC, 0xF8, 0x42, 0x7E};
  int64_t characters = 0;
  for (auto _ : state) {
    int produced = 0;
    produced +=
        format(buffer, sizeof buffer, "Disk ID address: 0x%x\n", address);
    produced += format(buffer, sizeof buffer, "Game name: (0x%x) '%c%c%c%c'\n",
                       address, 'R', 'S', 'P', 'E');
    produced += format(buffer, sizeof buffer, "Company: '(0x%x) %c%c'\n",
                       address + 4, '0', '1');
    produced += format(buffer, sizeof buffer, "Game version: %d\n", 1);
    for (const unsigned char byte : digest) {
      produced += format(buffer, sizeof buffer, "%02x", byte);
    }
    produced += format(buffer, sizeof buffer,
                       "ERROR - Unknown callback value 0x%x\n", 0x20u);
    produced += format(buffer, sizeof buffer, "exit(%d) called\n", 1);
    benchmark::DoNotOptimize(buffer);
    benchmark::DoNotOptimize(produced);
    characters += produced;
  }
  state.SetBytesProcessed(characters);
}

void BM_snprintf_program_formats(benchmark::State& state) {
  formatProgramMessages(
      state, [](char* buffer, size_t size, const char* format, auto... args) {
        return iop::snprintf(buffer, size, format, args...);
      });
}
BENCHMARK(BM_snprintf_program_formats);

void BM_host_snprintf_program_formats(benchmark::State& state) {
  formatProgramMessages(
      state, [](char* buffer, size_t size, const char* format, auto... args) {
        return ::snprintf(buffer, size, format, args...);
      });
}
BENCHMARK(BM_host_snprintf_program_formats);

// The widest field a width can ask for, 2147483647 characters, measured
// with a null buffer of size 0, beside the host's snprintf with the same
// format. The engine hands every padding character to the sink; this shows
// what that costs against a library that pads in blocks. A width whose
// digits go past the limit is held at it and gives the same length, which
// is checked here too, and so is a width just below it, which stays exact.
// At two thousand million characters a run takes seconds, so these fields
// are not in the unit tests.
template <typename Snprintf>
void formatWidestField(benchmark::State& state, Snprintf format,
                       const char* widthFormat, int length = 2147483647) {
  // Read at run time: the compiler's own format check would reject the
  // width past the limit.
  const char* volatile chosen = widthFormat;
  for (auto _ : state) {
    const int produced = format(nullptr, 0, chosen, 1);
    benchmark::DoNotOptimize(produced);
    if (produced != length) {
      state.SkipWithError("the field does not have the width's length");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}

void BM_snprintf_widest_field(benchmark::State& state) {
  formatWidestField(
      state,
      [](char* buffer, size_t size, const char* format, int value) {
        return iop::snprintf(buffer, size, format, value);
      },
      "%2147483647d");
}
BENCHMARK(BM_snprintf_widest_field)->Unit(benchmark::kMillisecond);

void BM_snprintf_width_past_the_limit(benchmark::State& state) {
  formatWidestField(
      state,
      [](char* buffer, size_t size, const char* format, int value) {
        return iop::snprintf(buffer, size, format, value);
      },
      "%99999999999999999999d");
}
BENCHMARK(BM_snprintf_width_past_the_limit)->Unit(benchmark::kMillisecond);

// Just below the limit the width is still exact, not held at the limit.
void BM_snprintf_width_below_the_limit(benchmark::State& state) {
  formatWidestField(
      state,
      [](char* buffer, size_t size, const char* format, int value) {
        return iop::snprintf(buffer, size, format, value);
      },
      "%2147483640d", 2147483640);
}
BENCHMARK(BM_snprintf_width_below_the_limit)->Unit(benchmark::kMillisecond);

void BM_host_snprintf_widest_field(benchmark::State& state) {
  formatWidestField(
      state,
      [](char* buffer, size_t size, const char* format, int value) {
        return ::snprintf(buffer, size, format, value);
      },
      "%2147483647d");
}
BENCHMARK(BM_host_snprintf_widest_field)->Unit(benchmark::kMillisecond);

}  // namespace
