// A platform of the tests' own for the stand-in core: it records every
// line and console byte, serves a disc image from memory and maps nothing.
#ifndef UNITTESTS_STANDIN_CORE_HARNESS_H
#define UNITTESTS_STANDIN_CORE_HARNESS_H

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "standin/core/faults/faults.h"
#include "standin/core/kernel/kernel.h"

namespace standin::testing {

struct Recorded {
  std::vector<std::string> diagnostics;
  std::vector<std::string> trace;
  std::string console;
  std::vector<std::pair<uintptr_t, uint32_t>> mapped;
  bool mapFails = false;
  std::vector<uint8_t> disc;
};

inline Recorded recorded;

inline const Platform TEST_PLATFORM = {
    [](const char* line) { recorded.diagnostics.emplace_back(line); },
    [](const char* line) { recorded.trace.emplace_back(line); },
    [](const char* text, size_t length) {
      recorded.console.append(text, length);
    },
    [](uint64_t offset, uint8_t* dst, uint32_t length) {
      for (uint32_t i = 0; i < length; ++i) dst[i] = recorded.disc[offset + i];
      return true;
    },
    [](uintptr_t base, uint32_t size) {
      recorded.mapped.emplace_back(base, size);
      return !recorded.mapFails;
    },
};

// Starts a fresh kernel over `disc` (empty: the built-in disc) with the
// given faults (added as the command line adds them), tracing on,
// `device` (null: the model drive) behind "/dev/di" and the trace's named
// `regions`.
inline void startKernel(const std::vector<const char*>& faults = {},
                        std::vector<uint8_t> disc = {},
                        const char* expectedMd5 = nullptr,
                        const Device* device = nullptr,
                        std::vector<Region> regions = {}) {
  recorded = Recorded{};
  recorded.disc = std::move(disc);
  static FaultPlan plan;
  plan.count = 0;
  for (const char* spec : faults) {
    char error[200];
    Fault fault;
    if (!parseFault(spec, &fault, error, sizeof error) ||
        !addFault(&plan, fault, error, sizeof error)) {
      throw std::runtime_error(error);
    }
  }
  KernelConfig config{};
  config.regions = regions.data();
  config.regionCount = static_cast<uint32_t>(regions.size());
  config.platform = &TEST_PLATFORM;
  config.faults = &plan;
  config.trace = true;
  config.builtinDisc = recorded.disc.empty();
  config.discSize = recorded.disc.size();
  config.expectedMd5 = expectedMd5;
  config.device = device;
  kernelStart(&config);
}

inline KernelResult call(uint32_t operation,
                         std::initializer_list<uintptr_t> args) {
  uintptr_t words[8] = {};
  size_t i = 0;
  for (uintptr_t a : args) words[i++] = a;
  return kernelCall(operation, words);
}

inline uintptr_t word(const void* p) { return reinterpret_cast<uintptr_t>(p); }
inline uintptr_t word(int32_t v) {
  return static_cast<uintptr_t>(static_cast<uint32_t>(v));
}

// The call's result as the program sees a status.
inline int32_t status(const KernelResult& r) {
  return static_cast<int32_t>(static_cast<uint32_t>(r.value));
}

inline constexpr uintptr_t HEAP_BASE = 0x17418000;
inline constexpr uint32_t HEAP_SIZE = 0x20000;

// A 32-byte command block: the code, then big-endian words at 4..16.
struct Command {
  alignas(32) uint8_t bytes[32] = {};
  Command(uint8_t code, std::initializer_list<uint32_t> words) {
    bytes[0] = code;
    uint32_t at = 4;
    for (uint32_t w : words) {
      bytes[at] = static_cast<uint8_t>(w >> 24);
      bytes[at + 1] = static_cast<uint8_t>(w >> 16);
      bytes[at + 2] = static_cast<uint8_t>(w >> 8);
      bytes[at + 3] = static_cast<uint8_t>(w);
      at += 4;
    }
  }
};

inline uint32_t low32(const void* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace standin::testing

#endif
