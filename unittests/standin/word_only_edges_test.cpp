// The emulator's decoder of ARM stores at the edges of its encodings: a
// register offset shifted right, an stm of all sixteen registers, lr as a
// written-back base, a doubleword at a word that is not a doubleword's. The
// words are the cross assembler's (arm-none-eabi-as -mbig-endian
// -march=armv5te), the assembly beside each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin/emu/word_only_decode.h"

namespace standin::emu {
namespace {

constexpr uint32_t PC = 0x02000000;

// r0 in the region, r2 with its top bit set, sp and lr in the region too.
constexpr uint32_t REGISTERS[16] = {
    0x01000000, 0x11111111, 0x80000004, 3,  4,  5,  6,          7,
    8,          9,          10,         11, 12, 13, 0x01000400, PC};

struct Edge {
  uint32_t word;
  const char* assembly;
  const char* mnemonic;
  uint32_t address;
  uint32_t width;
  bool aligned;
  std::vector<uint32_t> values;  // of a word store, in address order
  int writebackRegister;         // -1: none
  uint32_t newBase;
};

std::vector<uint32_t> allRegisters() {
  std::vector<uint32_t> values(REGISTERS, REGISTERS + 15);
  values.push_back(PC + 8);
  return values;
}

const Edge EDGES[] = {
    {0xe7801222,
     "str r1, [r0, r2, lsr #4]",
     "str",
     0x09000000,
     4,
     true,
     {0x11111111},
     -1,
     0},
    {0xe72010a2,
     "str r1, [r0, -r2, lsr #1]!",
     "str",
     0xC0FFFFFE,
     4,
     false,
     {0x11111111},
     0,
     0xC0FFFFFE},
    {0xe880ffff, "stmia r0, {r0-r15}", "stmia", 0x01000000, 4, true,
     allRegisters(), -1, 0},
    {0xe92effff, "stmdb lr!, {r0-r15}", "stmdb", 0x01000400 - 64, 4, true,
     allRegisters(), 14, 0x01000400 - 64},
    {0xe8ae0006,
     "stmia lr!, {r1, r2}",
     "stmia",
     0x01000400,
     4,
     true,
     {0x11111111, 0x80000004},
     14,
     0x01000408},
    {0xe1c020f4,
     "strd r2, r3, [r0, #4]",
     "strd",
     0x01000004,
     8,
     false,
     {},
     -1,
     0},
};

TEST(WordOnlyEdges, StoresAtTheEdgesOfTheirEncodings) {
  for (const Edge& c : EDGES) {
    SCOPED_TRACE(c.assembly);
    DecodedStore store;
    ASSERT_TRUE(decodeStore(c.word, REGISTERS, 0, &store));
    EXPECT_EQ(std::string(store.mnemonic), c.mnemonic);
    EXPECT_EQ(store.address, c.address);
    EXPECT_EQ(store.width, c.width);
    EXPECT_EQ(store.aligned, c.aligned);
    const bool words = !c.values.empty();
    EXPECT_EQ(store.wordStore, words);
    if (words) {
      EXPECT_EQ(std::vector<uint32_t>(store.values, store.values + store.count),
                c.values);
    } else {
      EXPECT_EQ(store.count, 1u);
    }
    EXPECT_EQ(store.writeback, c.writebackRegister >= 0);
    if (c.writebackRegister >= 0) {
      EXPECT_EQ(store.baseRegister, static_cast<uint32_t>(c.writebackRegister));
      EXPECT_EQ(store.newBase, c.newBase);
    }
    EXPECT_EQ(storeAllowedInWordOnlyRegion(store), words && c.aligned);
  }
}

}  // namespace
}  // namespace standin::emu
