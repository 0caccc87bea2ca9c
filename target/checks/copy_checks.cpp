// The word-safe store's big-endian lanes, on real memory of the word-only
// region: the image maps a few pages on both sides of its limit
// (0x017FFFFF) at fixed addresses and copies into them with the runtime's
// own memcpy and strncpy. Each byte must land at its address, which on this
// processor is the lane 24 - 8 * (address mod 4) of its word, and the bytes
// beside the copy that share its words must keep their values.
//
// The pages below the limit are watched as the emulator image watches the
// region (standin/emu/word_only.h): read-only, with every store into them
// carried out by the handler if it is of aligned whole words and the run
// ended (status 8, one line) if it is anything else. So the copies must keep
// the region's rule, not only land their bytes.
#include "libc/stdio.h"
#include "libc/string.h"
#include "standin/emu/word_only.h"
#include "target/checks/check.h"
#include "target/checks/linux.h"

namespace iop::checks {
namespace {

constexpr const char* GROUP = "copies";

// Two pages below the limit and two above it.
constexpr uintptr_t REGION_START = WORD_ONLY_LIMIT + 1 - 0x2000;
constexpr uint32_t REGION_LENGTH = 0x4000;

// A word in the region, read and written with 32-bit accesses only.
volatile uint32_t& wordAt(uintptr_t address) {
  return *reinterpret_cast<volatile uint32_t*>(address);
}

// Fills [address, address + length) (both multiples of 4) with 0xEE bytes.
void fillWords(uintptr_t address, uint32_t length) {
  for (uint32_t i = 0; i < length; i += 4) wordAt(address + i) = 0xEEEEEEEEu;
}

// Storing 0x41 at each address modulo 4 changes only that byte's lane of
// the word: bits 24-31 for a multiple of 4, down to bits 0-7 for 3 mod 4.
void checkLanes() {
  constexpr uintptr_t kWord = REGION_START + 0x100;
  constexpr uint32_t kExpected[4] = {0x41223344u, 0x11413344u, 0x11224144u,
                                     0x11223341u};
  for (uint32_t lane = 0; lane < 4; ++lane) {
    char* dst = reinterpret_cast<char*>(kWord + lane);
    wordAt(kWord) = 0x11223344u;
    memcpy(dst, "A", 1);
    expect(wordAt(kWord) == kExpected[lane], GROUP, "memcpy lane", lane);
    wordAt(kWord) = 0x11223344u;
    strncpy(dst, "A", 1);
    expect(wordAt(kWord) == kExpected[lane], GROUP, "strncpy lane", lane);
  }
  // A NUL clears its lane.
  wordAt(kWord) = 0xFFFFFFFFu;
  strncpy(reinterpret_cast<char*>(kWord + 2), "", 1);
  expect(wordAt(kWord) == 0xFFFF00FFu, GROUP, "NUL clears its lane");
}

// Copies of 1 to 9 bytes at each alignment: the copied bytes are in place
// and the bytes beside them, in the same words, are untouched. memcpy from
// an aligned source (so that aligned copies of 4 or more take the word
// path) and strncpy with a source longer and one shorter than the count.
void checkNeighbours(uintptr_t area, const char* where) {
  alignas(4) static const char kSource[] = "123456789abc";
  static const char kShort[] = "xyz";
  int32_t index = 0;
  for (uint32_t offset = 0; offset < 4; ++offset) {
    for (uint32_t length = 1; length <= 9; ++length, ++index) {
      const unsigned char* bytes = reinterpret_cast<const unsigned char*>(area);
      char* dst = reinterpret_cast<char*>(area + offset);

      fillWords(area, 16);
      bool ok = memcpy(dst, kSource, length) == dst;
      for (uint32_t i = 0; i < 16; ++i) {
        const bool inside = i >= offset && i < offset + length;
        ok = ok && bytes[i] == (inside ? kSource[i - offset] : 0xEE);
      }
      expect(ok, where, "memcpy keeps its neighbours", index);

      fillWords(area, 16);
      ok = strncpy(dst, kSource, length) == dst;
      for (uint32_t i = 0; i < 16; ++i) {
        const bool inside = i >= offset && i < offset + length;
        ok = ok && bytes[i] == (inside ? kSource[i - offset] : 0xEE);
      }
      expect(ok, where, "strncpy of a long source", index);

      fillWords(area, 16);
      ok = strncpy(dst, kShort, length) == dst;
      for (uint32_t i = 0; i < 16; ++i) {
        const bool inside = i >= offset && i < offset + length;
        const uint32_t k = i - offset;
        const unsigned char want = k < 3 ? kShort[k] : 0;
        ok = ok && bytes[i] == (inside ? want : 0xEE);
      }
      expect(ok, where, "strncpy of a short source fills with NULs", index);
    }
  }
}

// A copy that starts below the limit and runs past it, and copies that
// start at the limit's first byte above, land every byte in its place.
void checkAcrossTheLimit() {
  constexpr uintptr_t kAbove = WORD_ONLY_LIMIT + 1;
  static const char kSource[] = "0123456789";
  const unsigned char* bytes =
      reinterpret_cast<const unsigned char*>(kAbove - 8);
  struct Case {
    uintptr_t dst;
    uint32_t length;
  };
  constexpr Case kCases[] = {
      {kAbove - 3, 10},  // starts in the region, ends above it
      {kAbove - 1, 2},
      {kAbove, 7},  // starts above: plain stores
      {kAbove + 1, 5},
  };
  int32_t index = 0;
  for (const Case& c : kCases) {
    for (int copier = 0; copier < 2; ++copier) {
      fillWords(kAbove - 8, 24);
      char* dst = reinterpret_cast<char*>(c.dst);
      if (copier == 0) {
        memcpy(dst, kSource + 1, c.length);  // unaligned: byte by byte
      } else {
        strncpy(dst, kSource + 1, c.length);
      }
      bool ok = true;
      for (uint32_t i = 0; i < 24; ++i) {
        const uintptr_t address = kAbove - 8 + i;
        const bool inside = address >= c.dst && address < c.dst + c.length;
        ok = ok && bytes[i] == (inside ? kSource[1 + address - c.dst] : 0xEE);
      }
      expect(ok, GROUP,
             copier == 0 ? "memcpy across the limit"
                         : "strncpy across the "
                           "limit",
             index);
    }
    ++index;
  }
}

void refusedStore(const char* line) {
  printf("%s\n", line);
  linux::exitGroup(standin::STATUS_WORD_ONLY_STORE);
}

void otherFault(int, void* info, void* context) {
  const auto& m = static_cast<standin::emu::os::UserContext*>(context)->machine;
  printf("segmentation fault at pc %08lx, address %08lx\n", m.pc,
         static_cast<const standin::emu::os::SignalInfo*>(info)->address);
  linux::exitGroup(4);
}

constexpr standin::emu::WordOnlyHooks HOOKS = {refusedStore, otherFault};

}  // namespace

void checkCopies() {
  const bool mapped = linux::mapFixed(REGION_START, REGION_LENGTH);
  expect(mapped, GROUP, "the low region is mapped at its fixed address");
  if (!mapped) return;
  const bool watched =
      standin::emu::wordOnlyInstall(&HOOKS) &&
      standin::emu::wordOnlyProtect(REGION_START,
                                    WORD_ONLY_LIMIT + 1 - REGION_START) == 0;
  expect(watched, GROUP, "the region's pages are watched");
  if (!watched) return;
  const uint32_t before = standin::emu::wordOnlyStoresCarriedOut();
  wordAt(REGION_START) = 0x12345678u;
  expect(standin::emu::wordOnlyStoresCarriedOut() == before + 1 &&
             wordAt(REGION_START) == 0x12345678u,
         GROUP, "a word store into the region is the handler's");
  checkLanes();
  checkNeighbours(REGION_START + 0x200, "copies in the word-only region");
  checkNeighbours(WORD_ONLY_LIMIT + 1 + 0x200, "copies above the region");
  checkAcrossTheLimit();
  // Every store into the region went through the handler, and the copies'
  // were all words: the run would have ended otherwise.
  expect(standin::emu::wordOnlyStoresCarriedOut() > before + 500, GROUP,
         "the stores into the region reached the handler");
}

}  // namespace iop::checks
