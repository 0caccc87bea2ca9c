// The copy helpers through their memory seam, under both byte-lane rules:
// any destination in a window around the word-only region's upper boundary
// (or at its very bottom), any source and length give the bytes the host's
// memcpy or strncpy gives; a copy that starts in the region makes no byte
// store at all, one that starts above it stores bytes plainly; every store
// is one the algorithm makes, in ascending order, inside the words the copy
// covers. The runtime's own memcpy and strncpy are then checked on real
// memory, in exact-size heap blocks.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "libc/copy_impl.h"
#include "libc/string.h"

namespace {

using iop::WORD_ONLY_LIMIT;
using iop::copy_impl::LaneOrder;

constexpr uintptr_t WINDOW_SIZE = 1024;
constexpr size_t MAX_LENGTH = 300;
constexpr uintptr_t BOUNDARY_WINDOW = WORD_ONLY_LIMIT + 1 - WINDOW_SIZE / 2;
constexpr uintptr_t BOTTOM_WINDOW = 0;
constexpr uintptr_t SOURCE_WINDOW = 0x20000000;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  std::abort();
}

struct Store {
  uintptr_t address;
  unsigned width;
};

// Two windows of emulated memory, words holding their bytes in the lanes
// of `order`. Any access outside them, an unaligned word access or a byte
// store into the word-only region stops the run.
template <LaneOrder order>
class WindowMemory {
 public:
  typedef uintptr_t Address;
  typedef uintptr_t ConstAddress;

  WindowMemory(uintptr_t dstBase, std::vector<uint8_t> dst,
               std::vector<uint8_t> src)
      : dstBase_(dstBase), dst_(std::move(dst)), src_(std::move(src)) {}

  uint8_t load8(uintptr_t address) { return *byte(address); }
  void store8(uintptr_t address, uint8_t value) {
    if (address <= WORD_ONLY_LIMIT) {
      fail("byte store at " + std::to_string(address) +
           " in the word-only region");
    }
    stores_.push_back({address, 1});
    *byte(address) = value;
  }
  uint32_t load32(uintptr_t address) {
    if (address % 4 != 0) fail("unaligned word load");
    uint32_t word = 0;
    for (unsigned i = 0; i < 4; ++i) {
      word |= uint32_t{*byte(address + i)} << shift(i);
    }
    return word;
  }
  void store32(uintptr_t address, uint32_t value) {
    if (address % 4 != 0) fail("unaligned word store");
    stores_.push_back({address, 4});
    for (unsigned i = 0; i < 4; ++i) {
      *byte(address + i) = static_cast<uint8_t>(value >> shift(i));
    }
  }

  const std::vector<uint8_t>& destination() const { return dst_; }
  const std::vector<Store>& stores() const { return stores_; }

 private:
  static unsigned shift(unsigned index) {
    return order == LaneOrder::BigEndian ? 24 - 8 * index : 8 * index;
  }
  uint8_t* byte(uintptr_t address) {
    if (address - dstBase_ < WINDOW_SIZE) return &dst_[address - dstBase_];
    if (address - SOURCE_WINDOW < WINDOW_SIZE) {
      return &src_[address - SOURCE_WINDOW];
    }
    fail("access at " + std::to_string(address) + " outside the copy's memory");
  }

  uintptr_t dstBase_;
  std::vector<uint8_t> dst_;
  std::vector<uint8_t> src_;
  std::vector<Store> stores_;
};

std::vector<uint8_t> windowBytes(FuzzedDataProvider& data) {
  std::vector<uint8_t> bytes = data.ConsumeBytes<uint8_t>(WINDOW_SIZE);
  bytes.resize(WINDOW_SIZE, 0x5A);
  return bytes;
}

template <LaneOrder order>
void checkEmulated(bool isString, uintptr_t dstBase, size_t dstOffset,
                   size_t srcOffset, size_t n, const std::vector<uint8_t>& dst,
                   const std::vector<uint8_t>& src) {
  const uintptr_t dstAddress = dstBase + dstOffset;
  const uintptr_t srcAddress = SOURCE_WINDOW + srcOffset;
  const std::string where =
      std::string(isString ? "strncpy" : "memcpy") +
      (order == LaneOrder::BigEndian ? " big-endian" : " little-endian") +
      " dst " + std::to_string(dstAddress) + " src " +
      std::to_string(srcAddress) + " n " + std::to_string(n);

  WindowMemory<order> memory(dstBase, dst, src);
  std::vector<uint8_t> expected = dst;
  if (isString) {
    iop::copy_impl::copyString<order>(memory, dstAddress, srcAddress, n);
    std::strncpy(reinterpret_cast<char*>(&expected[dstOffset]),
                 reinterpret_cast<const char*>(&src[srcOffset]), n);
  } else {
    iop::copy_impl::copyMemory<order>(memory, dstAddress, srcAddress, n);
    if (n > 0) std::memcpy(&expected[dstOffset], &src[srcOffset], n);
  }
  if (memory.destination() != expected) fail(where + ": wrong bytes");

  // The stores the algorithm makes: whole words while both addresses are
  // aligned and 4 or more bytes remain (memcpy only), then one store per
  // byte, ascending, word-safe when the copy starts in the region.
  const bool wordPath =
      !isString && n > 3 && ((dstAddress | srcAddress) & 3) == 0;
  const size_t words = wordPath ? n / 4 : 0;
  const bool wordSafe = dstAddress <= WORD_ONLY_LIMIT;
  std::vector<Store> expectedStores;
  for (size_t i = 0; i < words; ++i) {
    expectedStores.push_back({dstAddress + 4 * i, 4});
  }
  for (size_t i = 4 * words; i < n; ++i) {
    const uintptr_t a = dstAddress + i;
    expectedStores.push_back(wordSafe ? Store{a & ~uintptr_t{3}, 4}
                                      : Store{a, 1});
  }
  const std::vector<Store>& stores = memory.stores();
  if (stores.size() != expectedStores.size()) {
    fail(where + ": " + std::to_string(stores.size()) + " stores, expected " +
         std::to_string(expectedStores.size()));
  }
  for (size_t i = 0; i < stores.size(); ++i) {
    if (stores[i].address != expectedStores[i].address ||
        stores[i].width != expectedStores[i].width) {
      fail(where + ": store " + std::to_string(i) + " at " +
           std::to_string(stores[i].address) + " of width " +
           std::to_string(stores[i].width));
    }
  }
}

// The runtime's functions on real memory, in blocks of exactly the sizes
// the copy may touch.
void checkRuntime(bool isString, size_t n, const std::vector<uint8_t>& src) {
  const std::unique_ptr<uint8_t[]> dst(new uint8_t[n]);
  const std::unique_ptr<uint8_t[]> expected(new uint8_t[n]);
  for (size_t i = 0; i < n; ++i) dst[i] = expected[i] = 0xC3;
  if (isString) {
    // The source as a C string in a block that ends at its terminator.
    std::string text(src.begin(), src.end());
    text.resize(std::strlen(text.c_str()));
    const std::unique_ptr<char[]> source(new char[text.size() + 1]);
    std::memcpy(source.get(), text.c_str(), text.size() + 1);
    if (iop::strncpy(reinterpret_cast<char*>(dst.get()), source.get(), n) !=
        reinterpret_cast<char*>(dst.get())) {
      fail("strncpy does not return dst");
    }
    std::strncpy(reinterpret_cast<char*>(expected.get()), source.get(), n);
  } else {
    const std::unique_ptr<uint8_t[]> source(new uint8_t[n]);
    if (n > 0) std::memcpy(source.get(), src.data(), n);
    if (iop::memcpy(dst.get(), source.get(), n) != dst.get()) {
      fail("memcpy does not return dst");
    }
    if (n > 0) std::memcpy(expected.get(), source.get(), n);
  }
  if (n > 0 && std::memcmp(dst.get(), expected.get(), n) != 0) {
    fail(std::string(isString ? "strncpy" : "memcpy") +
         " on real memory: wrong bytes, n " + std::to_string(n));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  const bool isString = data.ConsumeBool();
  const uintptr_t dstBase =
      data.ConsumeBool() ? BOUNDARY_WINDOW : BOTTOM_WINDOW;
  const size_t n = data.ConsumeIntegralInRange<size_t>(0, MAX_LENGTH);
  const size_t dstOffset =
      data.ConsumeIntegralInRange<size_t>(0, WINDOW_SIZE - n);
  const size_t srcOffset =
      data.ConsumeIntegralInRange<size_t>(0, WINDOW_SIZE - n);
  std::vector<uint8_t> src = windowBytes(data);
  std::vector<uint8_t> dst = windowBytes(data);

  checkEmulated<LaneOrder::BigEndian>(isString, dstBase, dstOffset, srcOffset,
                                      n, dst, src);
  checkEmulated<LaneOrder::LittleEndian>(isString, dstBase, dstOffset,
                                         srcOffset, n, dst, src);
  checkRuntime(isString, n,
               std::vector<uint8_t>(src.begin() + srcOffset, src.end()));
  return 0;
}
