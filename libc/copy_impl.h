// The copy algorithms behind memcpy and strncpy, written once over a memory
// policy so that the same code runs on real memory in the runtime and on an
// emulated address space in the host tests, where every store can be seen.
//
// A memory policy is any type with these members, where Address names a
// byte that may be written and ConstAddress one that is only read (pointers
// for real memory, plain integers for an emulated one; both take + and -
// by a byte count, and Address converts to ConstAddress); word addresses are
// multiples of 4:
//   uint8_t  load8(ConstAddress address);
//   void     store8(Address address, uint8_t value);
//   uint32_t load32(ConstAddress address);
//   void     store32(Address address, uint32_t value);
//
// Memory at or below WORD_ONLY_LIMIT takes only 32-bit stores. A copy looks
// at its destination's start address once: at or below the limit every byte
// it stores is a read-modify-write of the aligned word holding it, even the
// bytes of a long copy that run past the limit; above it bytes are stored
// plainly.
#ifndef IOP_LIBC_COPY_IMPL_H
#define IOP_LIBC_COPY_IMPL_H

#include "libc/string.h"

namespace iop::copy_impl {

// Which bits of its aligned word a byte occupies.
enum class LaneOrder {
  // The byte at a multiple of 4 is the word's most significant byte.
  BigEndian,
  // The byte at a multiple of 4 is the word's least significant byte.
  LittleEndian,
};

// The processor's own order: the lane that really holds each byte.
inline constexpr LaneOrder NATIVE_LANE_ORDER =
    __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? LaneOrder::BigEndian
                                           : LaneOrder::LittleEndian;

// The numeric value of an address, for alignment and the region test.
inline uintptr_t addressValue(uintptr_t address) { return address; }
inline uintptr_t addressValue(const volatile void* address) {
  return reinterpret_cast<uintptr_t>(address);
}

// The lowest bit of the lane of the byte at `address`.
template <LaneOrder order>
constexpr unsigned laneShift(uintptr_t address) {
  const unsigned index = static_cast<unsigned>(address & 3);
  return order == LaneOrder::BigEndian ? 24 - 8 * index : 8 * index;
}

// Stores one byte as a 32-bit read-modify-write of its aligned word; the
// word's other three bytes are written back as they were read.
template <LaneOrder order>
struct WordSafeStore {
  template <class Memory>
  void operator()(Memory& memory, typename Memory::Address address,
                  uint8_t value) const {
    const uintptr_t index = addressValue(address) & 3;
    const typename Memory::Address wordAddress = address - index;
    const unsigned shift = laneShift<order>(index);
    uint32_t word = memory.load32(wordAddress);
    word &= ~(uint32_t{0xFF} << shift);
    word |= uint32_t{value} << shift;
    memory.store32(wordAddress, word);
  }
};

// Stores one byte with one byte-wide store.
struct PlainStore {
  template <class Memory>
  void operator()(Memory& memory, typename Memory::Address address,
                  uint8_t value) const {
    memory.store8(address, value);
  }
};

// The whole address is compared: on the 32-bit target that is the unsigned
// 32-bit comparison, and on a 64-bit host no buffer is taken for the region
// because its address happens to end in small low 32 bits.
inline bool inWordOnlyRegion(uintptr_t address) {
  return address <= WORD_ONLY_LIMIT;
}

template <class Memory, class Store>
void copyMemoryWith(Memory& memory, Store store, typename Memory::Address dst,
                    typename Memory::ConstAddress src, size_t n) {
  // An aligned 32-bit store is allowed everywhere, so aligned copies move
  // whole words whichever region they write.
  if (n > 3 && ((addressValue(dst) | addressValue(src)) & 3) == 0) {
    for (; n >= 4; n -= 4, dst += 4, src += 4) {
      memory.store32(dst, memory.load32(src));
    }
  }
  for (; n > 0; --n, ++dst, ++src) store(memory, dst, memory.load8(src));
}

template <class Memory, class Store>
void copyStringWith(Memory& memory, Store store, typename Memory::Address dst,
                    typename Memory::ConstAddress src, size_t n) {
  size_t i = 0;
  while (i < n) {
    const uint8_t ch = memory.load8(src + i);
    store(memory, dst + i, ch);
    ++i;
    if (ch == 0) break;
  }
  for (; i < n; ++i) store(memory, dst + i, 0);
}

// memcpy: n bytes from src to dst, ascending; the ranges must not overlap.
template <LaneOrder order, class Memory>
void copyMemory(Memory& memory, typename Memory::Address dst,
                typename Memory::ConstAddress src, size_t n) {
  if (inWordOnlyRegion(addressValue(dst))) {
    copyMemoryWith(memory, WordSafeStore<order>{}, dst, src, n);
  } else {
    copyMemoryWith(memory, PlainStore{}, dst, src, n);
  }
}

// strncpy: exactly n bytes of dst, the string up to and including its NUL,
// then NULs; no terminator when src holds n or more characters.
template <LaneOrder order, class Memory>
void copyString(Memory& memory, typename Memory::Address dst,
                typename Memory::ConstAddress src, size_t n) {
  if (inWordOnlyRegion(addressValue(dst))) {
    copyStringWith(memory, WordSafeStore<order>{}, dst, src, n);
  } else {
    copyStringWith(memory, PlainStore{}, dst, src, n);
  }
}

// The runtime's memory: inline loads and stores of the processor itself.
// Word accesses are volatile so that each is exactly one 32-bit access: an
// optimiser may otherwise narrow a read-modify-write that changes one byte
// into a byte store, which the word-only region does not take.
struct DirectMemory {
  typedef uint8_t __attribute__((may_alias)) Byte;
  typedef uint32_t __attribute__((may_alias)) Word;
  typedef Byte* Address;
  typedef const Byte* ConstAddress;

  static uint8_t load8(ConstAddress address) { return *address; }
  static void store8(Address address, uint8_t value) { *address = value; }
  static uint32_t load32(ConstAddress address) {
    return *reinterpret_cast<const volatile Word*>(address);
  }
  static void store32(Address address, uint32_t value) {
    *reinterpret_cast<volatile Word*>(address) = value;
  }
};

}  // namespace iop::copy_impl

#endif
