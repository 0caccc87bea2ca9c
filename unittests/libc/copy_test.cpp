// memcpy and strncpy. The algorithms run on an emulated address space that
// records every store, so that the word-only region (the low 24 MiB, which
// the host cannot write) can be checked store by store under both lane
// rules; the production functions are then checked on ordinary host buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "libc/copy_impl.h"
#include "libc/string.h"

namespace {

using iop::WORD_ONLY_LIMIT;
using iop::copy_impl::LaneOrder;

struct StoreRecord {
  uintptr_t address;
  unsigned width;  // bytes
  uint32_t value;
  bool operator==(const StoreRecord&) const = default;
};

// A 32-bit address space whose words hold their bytes in lanes of `order`.
// A byte nobody has stored reads as a value derived from its address, so
// neighbours differ from each other and from anything a copy brings in.
template <LaneOrder order>
class EmulatedMemory {
 public:
  typedef uintptr_t Address;
  typedef uintptr_t ConstAddress;

  static uint8_t initialByte(uintptr_t address) {
    return static_cast<uint8_t>((address * 0x9E3779B1u) >> 24) | 0x80;
  }

  uint8_t load8(uintptr_t address) const {
    const auto it = bytes_.find(address);
    return it != bytes_.end() ? it->second : initialByte(address);
  }
  void store8(uintptr_t address, uint8_t value) {
    stores_.push_back({address, 1, value});
    bytes_[address] = value;
  }
  uint32_t load32(uintptr_t address) const {
    EXPECT_EQ(address % 4, 0u) << "unaligned word load at " << address;
    uint32_t word = 0;
    for (unsigned i = 0; i < 4; ++i) {
      word |= uint32_t{load8(address + i)} << shiftOf(i);
    }
    return word;
  }
  void store32(uintptr_t address, uint32_t value) {
    EXPECT_EQ(address % 4, 0u) << "unaligned word store at " << address;
    stores_.push_back({address, 4, value});
    for (unsigned i = 0; i < 4; ++i) {
      bytes_[address + i] = static_cast<uint8_t>(value >> shiftOf(i));
    }
  }

  // Sets up contents without recording a store.
  void poke(uintptr_t address, const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      bytes_[address + i] = static_cast<uint8_t>(bytes[i]);
    }
  }

  const std::vector<StoreRecord>& stores() const { return stores_; }

 private:
  static unsigned shiftOf(unsigned index) {
    return order == LaneOrder::BigEndian ? 24 - 8 * index : 8 * index;
  }

  std::map<uintptr_t, uint8_t> bytes_;
  std::vector<StoreRecord> stores_;
};

enum class Copy { Memcpy, Strncpy };

template <LaneOrder order>
void runCopy(EmulatedMemory<order>& memory, Copy copy, uintptr_t dst,
             uintptr_t src, size_t n) {
  if (copy == Copy::Memcpy) {
    iop::copy_impl::copyMemory<order>(memory, dst, src, n);
  } else {
    iop::copy_impl::copyString<order>(memory, dst, src, n);
  }
}

template <class Order>
class LaneOrderTest : public testing::Test {};

template <LaneOrder order>
using Order = std::integral_constant<LaneOrder, order>;
using BothOrders =
    testing::Types<Order<LaneOrder::BigEndian>, Order<LaneOrder::LittleEndian>>;

class OrderNames {
 public:
  template <class T>
  static std::string GetName(int) {
    return T::value == LaneOrder::BigEndian ? "BigEndian" : "LittleEndian";
  }
};
TYPED_TEST_SUITE(LaneOrderTest, BothOrders, OrderNames);

// The word-safe store of 0x41 at each offset within a word changes that
// byte's lane and nothing else: under the big-endian rule the byte at 1 mod 4
// is bits 16-23, under the little-endian rule bits 8-15.
TYPED_TEST(LaneOrderTest, WordSafeStoreChangesOnlyTheBytesLane) {
  constexpr LaneOrder order = TypeParam::value;
  const unsigned expectedShift[2][4] = {{24, 16, 8, 0}, {0, 8, 16, 24}};
  for (unsigned offset = 0; offset < 4; ++offset) {
    SCOPED_TRACE(offset);
    EmulatedMemory<order> memory;
    const uintptr_t word = 0x00001000;
    const uint32_t before = memory.load32(word);
    iop::copy_impl::WordSafeStore<order>{}(memory, word + offset, 0x41);

    const unsigned shift =
        expectedShift[order == LaneOrder::BigEndian ? 0 : 1][offset];
    ASSERT_EQ(memory.stores().size(), 1u);
    const StoreRecord store = memory.stores()[0];
    EXPECT_EQ(store.address, word);
    EXPECT_EQ(store.width, 4u);
    EXPECT_EQ(store.value & ~(0xFFu << shift), before & ~(0xFFu << shift));
    EXPECT_EQ((store.value >> shift) & 0xFF, 0x41u);
    for (unsigned i = 0; i < 4; ++i) {
      EXPECT_EQ(memory.load8(word + i),
                i == offset ? 0x41 : memory.initialByte(word + i));
    }
  }
}

// Copies into the word-only region at every alignment and length 1 to 9:
// no byte-wide store, the copied bytes as the host C library's memcpy or
// strncpy gives them, and every byte beside them unchanged. Copied bytes are
// ASCII or NUL, unlike any byte the region starts with.
TYPED_TEST(LaneOrderTest, CopiesIntoTheWordOnlyRegionKeepTheirNeighbours) {
  constexpr LaneOrder order = TypeParam::value;
  struct Kind {
    Copy copy;
    std::string source;  // poked at src; strncpy stops at its NUL
  };
  const Kind kinds[] = {
      {Copy::Memcpy, "0123456789ab"},
      {Copy::Strncpy, std::string(1, '\0')},
      {Copy::Strncpy, std::string("ABCD\0", 5)},
      {Copy::Strncpy, std::string("ABCDEFGHIJKL\0", 13)},
  };
  const uintptr_t bases[] = {0x00000000, 0x00001000, 0x017FFFF0};

  for (const Kind& kind : kinds) {
    for (const uintptr_t base : bases) {
      for (unsigned dstAlign = 0; dstAlign < 4; ++dstAlign) {
        // The same alignment (the word path when 0) and a different one.
        for (const unsigned srcAlign : {dstAlign, (dstAlign + 1) % 4}) {
          for (size_t n = 1; n <= 9; ++n) {
            SCOPED_TRACE(testing::Message()
                         << (kind.copy == Copy::Memcpy ? "memcpy" : "strncpy")
                         << " source \"" << kind.source.c_str() << "\" base "
                         << base << " dstAlign " << dstAlign << " srcAlign "
                         << srcAlign << " n " << n);
            EmulatedMemory<order> memory;
            const uintptr_t dst = base + dstAlign;
            const uintptr_t src = 0x20000000 + srcAlign;
            const uintptr_t first = dst & ~uintptr_t{3};
            const uintptr_t end = (dst + n + 3) & ~uintptr_t{3};
            memory.poke(src, kind.source);

            // What the host C library makes of the same bytes.
            std::string expected(end - first, '\0');
            for (size_t i = 0; i < expected.size(); ++i) {
              expected[i] = static_cast<char>(memory.load8(first + i));
            }
            if (kind.copy == Copy::Memcpy) {
              std::memcpy(&expected[dst - first], kind.source.data(), n);
            } else {
              std::strncpy(&expected[dst - first], kind.source.c_str(), n);
            }

            runCopy(memory, kind.copy, dst, src, n);

            for (const StoreRecord& store : memory.stores()) {
              EXPECT_EQ(store.width, 4u) << "store at " << store.address;
              EXPECT_GE(store.address, first);
              EXPECT_LT(store.address, end);
            }
            for (uintptr_t a = first; a < end; ++a) {
              EXPECT_EQ(memory.load8(a),
                        static_cast<uint8_t>(expected[a - first]))
                  << "byte at " << a;
            }
          }
        }
      }
    }
  }
}

// Where each store of a call goes and how wide it is. The store is chosen
// once, from the destination's start; aligned copies of more than 3 bytes
// with both addresses aligned move whole words first.
struct StorePlanCase {
  const char* name;
  Copy copy;
  uintptr_t dst;
  uintptr_t src;
  size_t n;
  std::vector<std::pair<uintptr_t, unsigned>> stores;  // address, width
};

std::vector<StorePlanCase> storePlanCases() {
  const uintptr_t high = 0x02000000;  // above the word-only region
  const uintptr_t low = 0x00001000;
  const uintptr_t src = 0x20000000;
  using S = std::vector<std::pair<uintptr_t, unsigned>>;
  auto bytes = [](uintptr_t from, size_t count, unsigned width) {
    S stores;
    for (size_t i = 0; i < count; ++i) {
      stores.push_back(
          {width == 1 ? from + i : (from + i) & ~uintptr_t{3}, width});
    }
    return stores;
  };
  auto join = [](S a, const S& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  return {
      {"memcpy of nothing", Copy::Memcpy, high, src, 0, {}},
      {"strncpy of nothing", Copy::Strncpy, low, src, 0, {}},
      {"aligned 3 bytes", Copy::Memcpy, high, src, 3, bytes(high, 3, 1)},
      {"aligned 4 bytes", Copy::Memcpy, high, src, 4, {{high, 4}}},
      {"aligned 5 bytes", Copy::Memcpy, high, src, 5,
       join({{high, 4}}, bytes(high + 4, 1, 1))},
      {"aligned 7 bytes", Copy::Memcpy, high, src, 7,
       join({{high, 4}}, bytes(high + 4, 3, 1))},
      {"aligned 9 bytes", Copy::Memcpy, high, src, 9,
       join({{high, 4}, {high + 4, 4}}, bytes(high + 8, 1, 1))},
      {"only dst aligned", Copy::Memcpy, high, src + 1, 5, bytes(high, 5, 1)},
      {"only src aligned", Copy::Memcpy, high + 2, src, 5,
       bytes(high + 2, 5, 1)},
      {"aligned 6 bytes, low", Copy::Memcpy, low, src, 6,
       join({{low, 4}}, bytes(low + 4, 2, 4))},
      {"only dst aligned, low", Copy::Memcpy, low, src + 3, 5,
       bytes(low, 5, 4)},
      {"strncpy has no word path", Copy::Strncpy, high, src, 8,
       bytes(high, 8, 1)},
      // Starting below the limit: word-safe stores for every byte, those
      // past the limit included.
      {"memcpy across the limit", Copy::Memcpy, 0x017FFFFE, src + 1, 8,
       bytes(0x017FFFFE, 8, 4)},
      {"strncpy across the limit", Copy::Strncpy, 0x017FFFFE, src, 8,
       bytes(0x017FFFFE, 8, 4)},
      {"memcpy from the limit's last byte", Copy::Memcpy, 0x017FFFFF, src + 1,
       2, bytes(0x017FFFFF, 2, 4)},
      {"aligned memcpy across the limit", Copy::Memcpy, 0x017FFFFC, src, 9,
       join({{0x017FFFFC, 4}, {0x01800000, 4}}, bytes(0x01800004, 1, 4))},
      // Starting just above it: plain byte stores.
      {"memcpy from the limit up", Copy::Memcpy, 0x01800000, src + 1, 8,
       bytes(0x01800000, 8, 1)},
      {"strncpy from the limit up", Copy::Strncpy, 0x01800000, src, 8,
       bytes(0x01800000, 8, 1)},
  };
}

TYPED_TEST(LaneOrderTest, StoresFollowTheChoiceMadeAtTheStart) {
  constexpr LaneOrder order = TypeParam::value;
  for (const StorePlanCase& c : storePlanCases()) {
    SCOPED_TRACE(c.name);
    EmulatedMemory<order> memory;
    // A source string longer than any copy here, so strncpy copies n bytes.
    memory.poke(c.src, "abcdefghijklmnop");
    runCopy(memory, c.copy, c.dst, c.src, c.n);

    std::vector<std::pair<uintptr_t, unsigned>> seen;
    for (const StoreRecord& store : memory.stores()) {
      seen.push_back({store.address, store.width});
    }
    EXPECT_EQ(seen, c.stores);
    for (size_t i = 0; i < c.n; ++i) {
      EXPECT_EQ(memory.load8(c.dst + i), memory.load8(c.src + i));
    }
  }
}

// The processor's own lane rule, on real memory: the word-safe store changes
// exactly the byte it is given, at each offset within the word.
TEST(NativeLaneOrder, WordSafeStoreOnRealMemoryChangesOneByte) {
  for (unsigned offset = 0; offset < 4; ++offset) {
    alignas(4) uint8_t word[4] = {0x11, 0x22, 0x33, 0x44};
    iop::copy_impl::DirectMemory memory;
    iop::copy_impl::WordSafeStore<iop::copy_impl::NATIVE_LANE_ORDER>{}(
        memory, word + offset, 0x41);
    uint8_t expected[4] = {0x11, 0x22, 0x33, 0x44};
    expected[offset] = 0x41;
    EXPECT_EQ(std::memcmp(word, expected, 4), 0) << "offset " << offset;
  }
}

// The production memcpy on host buffers against the host C library's, at
// every pair of alignments, with guard bytes around the destination.
TEST(Memcpy, CopiesLikeTheHostLibrary) {
  std::vector<uint8_t> source(64);
  for (size_t i = 0; i < source.size(); ++i) {
    source[i] = static_cast<uint8_t>(i * 7 + 1);
  }
  for (unsigned dstAlign = 0; dstAlign < 4; ++dstAlign) {
    for (unsigned srcAlign = 0; srcAlign < 4; ++srcAlign) {
      for (size_t n = 0; n <= 40; ++n) {
        alignas(4) uint8_t actual[64];
        alignas(4) uint8_t expected[64];
        std::memset(actual, 0xEE, sizeof actual);
        std::memset(expected, 0xEE, sizeof expected);
        std::memcpy(expected + 8 + dstAlign, source.data() + srcAlign, n);
        void* result =
            iop::memcpy(actual + 8 + dstAlign, source.data() + srcAlign, n);
        EXPECT_EQ(result, actual + 8 + dstAlign);
        EXPECT_EQ(std::memcmp(actual, expected, sizeof actual), 0)
            << "dstAlign " << dstAlign << " srcAlign " << srcAlign << " n "
            << n;
      }
    }
  }
}

struct StrncpyCase {
  const char* src;
  size_t n;
  std::string written;  // the n bytes expected at dst
};

// Exactly n bytes written: the string, its NUL and NULs up to n; no
// terminator when the source is n characters or longer; nothing for n 0.
TEST(Strncpy, WritesExactlyNBytes) {
  const StrncpyCase cases[] = {
      {"/dev/di", 32, std::string("/dev/di") + std::string(25, '\0')},
      {"abc", 0, ""},
      {"abcdef", 3, "abc"},
      {"abc", 3, "abc"},
      {"abc", 4, std::string("abc\0", 4)},
      {"abc", 6, std::string("abc\0\0\0", 6)},
      {"", 5, std::string(5, '\0')},
  };
  for (const StrncpyCase& c : cases) {
    char buffer[48];
    std::memset(buffer, 'X', sizeof buffer);
    char* result = iop::strncpy(buffer + 1, c.src, c.n);
    EXPECT_EQ(result, buffer + 1);
    EXPECT_EQ(buffer[0], 'X');
    EXPECT_EQ(std::string(buffer + 1, c.n), c.written)
        << '"' << c.src << "\" n " << c.n;
    for (size_t i = 1 + c.n; i < sizeof buffer; ++i) {
      EXPECT_EQ(buffer[i], 'X') << "byte " << i << " past n " << c.n;
    }
  }
}

}  // namespace
