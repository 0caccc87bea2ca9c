// The emulator's decoder of ARM stores (standin/emu/word_only_decode.h),
// on encodings from the cross assembler (arm-none-eabi-as -mbig-endian
// -march=armv5te; the assembly is beside each word): where each store
// writes, how wide, what it writes and what becomes of its base.
#include "standin/emu/word_only_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace standin::emu {
namespace {

// Address of the instruction being decoded. ARM code that reads pc sees this plus 8, hence the PC
// + 8 among the expected values.
constexpr uint32_t PC = 0x02000000;
// The C flag's place in the status register; of the shifts in the table, rrx alone depends on it.
constexpr uint32_t CARRY = 1u << 29;

// r0 and r3 in the region, r2 with its top bit set (for the shifts), sp
// and lr plain values.
constexpr uint32_t REGISTERS[16] = {
    0x01000000, 0x11111111, 0x80000004, 0x01000100, 0x44444444, 5, 6, 7, 8, 9,
    10,         11,         12,         0x01000200, 0x0000AAAA, PC};

// What one instruction should decode to. The ARM and the Thumb table share it; a Thumb instruction
// takes the low 16 bits of `word`.
struct Case {
  uint32_t word;
  const char* assembly;
  const char* mnemonic;
  // The lowest address written, not the base: push {r4, lr} with sp at 0x01000200 writes 8 bytes
  // from 0x010001f8.
  uint32_t address;
  // Bytes in each unit, with the number of units in `count`: stmia of three registers is 4 and 3,
  // strd is 8 and 1.
  uint32_t width;
  uint32_t count;
  // True for the str and stm forms that write whole words. A swp also writes 4 bytes and yet is
  // false here.
  bool wordStore;
  bool aligned;
  std::vector<uint32_t> values;  // checked for word stores
  int writebackRegister;         // -1: none
  // Compared only when writebackRegister is not -1; otherwise 0 fills the place.
  uint32_t newBase;
};

// The shifted offsets start from r2 = 0x80000004. lsl #2 drops the top bit and leaves 0x10; lsr
// #32 leaves 0; asr #32 fills with the sign, giving -1 and so the address 0x00ffffff; ror #8 gives
// 0x04800000; rrx shifts right by one and puts the carry on top, giving 0xc0000002. Sums wrap at
// 32 bits: 0x01000000 - 0x80000004 is 0x80fffffc.
const Case STORES[] = {
    {0xe5801000,
     "str r1, [r0]",
     "str",
     0x01000000,
     4,
     1,
     true,
     true,
     {0x11111111},
     -1,
     0},
    {0xe5c01001,
     "strb r1, [r0, #1]",
     "strb",
     0x01000001,
     1,
     1,
     false,
     true,
     {},
     -1,
     0},
    {0x15232008,
     "strne r2, [r3, #-8]!",
     "strne",
     0x010000f8,
     4,
     1,
     true,
     true,
     {0x80000004},
     3,
     0x010000f8},
    {0xe4801008,
     "str r1, [r0], #8",
     "str",
     0x01000000,
     4,
     1,
     true,
     true,
     {0x11111111},
     0,
     0x01000008},
    {0xe7801102,
     "str r1, [r0, r2, lsl #2]",
     "str",
     0x01000010,
     4,
     1,
     true,
     true,
     {0x11111111},
     -1,
     0},
    {0xe7001022,
     "str r1, [r0, -r2, lsr #32]",
     "str",
     0x01000000,
     4,
     1,
     true,
     true,
     {0x11111111},
     -1,
     0},
    {0xe7801042,
     "str r1, [r0, r2, asr #32]",
     "str",
     0x00ffffff,
     4,
     1,
     true,
     false,
     {0x11111111},
     -1,
     0},
    {0xe7801062,
     "str r1, [r0, r2, rrx] (carry set)",
     "str",
     0xc1000002,
     4,
     1,
     true,
     false,
     {0x11111111},
     -1,
     0},
    {0xe7801462,
     "str r1, [r0, r2, ror #8]",
     "str",
     0x05800000,
     4,
     1,
     true,
     true,
     {0x11111111},
     -1,
     0},
    {0xe4a01004,
     "strt r1, [r0], #4",
     "strt",
     0x01000000,
     4,
     1,
     true,
     true,
     {0x11111111},
     0,
     0x01000004},
    {0xe4e01004,
     "strbt r1, [r0], #4",
     "strbt",
     0x01000000,
     1,
     1,
     false,
     true,
     {},
     0,
     0x01000004},
    {0xe1c010b2,
     "strh r1, [r0, #2]",
     "strh",
     0x01000002,
     2,
     1,
     false,
     true,
     {},
     -1,
     0},
    {0xe12010b2,
     "strh r1, [r0, -r2]!",
     "strh",
     0x80fffffc,
     2,
     1,
     false,
     true,
     {},
     0,
     0x80fffffc},
    {0xe1c020f8,
     "strd r2, r3, [r0, #8]",
     "strd",
     0x01000008,
     8,
     1,
     false,
     true,
     {},
     -1,
     0},
    {0xe1001092,
     "swp r1, r2, [r0]",
     "swp",
     0x01000000,
     4,
     1,
     false,
     true,
     {},
     -1,
     0},
    {0xe1401092,
     "swpb r1, r2, [r0]",
     "swpb",
     0x01000000,
     1,
     1,
     false,
     true,
     {},
     -1,
     0},
    {0xe8a0000e,
     "stmia r0!, {r1, r2, r3}",
     "stmia",
     0x01000000,
     4,
     3,
     true,
     true,
     {0x11111111, 0x80000004, 0x01000100},
     0,
     0x0100000c},
    {0xe9800006,
     "stmib r0, {r1, r2}",
     "stmib",
     0x01000004,
     4,
     2,
     true,
     true,
     {0x11111111, 0x80000004},
     -1,
     0},
    {0xe8200006,
     "stmda r0!, {r1, r2}",
     "stmda",
     0x00fffffc,
     4,
     2,
     true,
     true,
     {0x11111111, 0x80000004},
     0,
     0x00fffff8},
    {0xe92d4010,
     "push {r4, lr}",
     "stmdb",
     0x010001f8,
     4,
     2,
     true,
     true,
     {0x44444444, 0x0000aaaa},
     13,
     0x010001f8},
    {0x08808000,
     "stmeq r0, {pc}",
     "stmiaeq",
     0x01000000,
     4,
     1,
     true,
     true,
     {PC + 8},
     -1,
     0},
    {0xe58ff004,
     "str pc, [pc, #4]",
     "str",
     PC + 12,
     4,
     1,
     true,
     true,
     {PC + 8},
     -1,
     0},
    {0xed802102,
     "stc p1, c2, [r0, #8]",
     "stc",
     0x01000008,
     4,
     0,
     false,
     true,
     {},
     -1,
     0},
};

// Conditions are not evaluated: with just the carry set, Z is clear and stmeq would not run, yet
// it must decode as a store. Mnemonics are the decoder's own, so push comes back as stmdb and a
// bare stm as stmia.
TEST(WordOnlyDecode, StoresAsTheAssemblerEncodesThem) {
  for (const Case& c : STORES) {
    SCOPED_TRACE(c.assembly);
    DecodedStore store;
    // An ASSERT, so that the checks below never read the fields of a store that was not decoded.
    ASSERT_TRUE(decodeStore(c.word, REGISTERS, CARRY, &store));
    EXPECT_EQ(std::string(store.mnemonic), c.mnemonic);
    // Post-indexed forms write at the old base and move it afterwards: str r1, [r0], #8 writes at
    // 0x01000000 and leaves 0x01000008. stmda ends at its base, so two registers from r0 start at
    // 0x00fffffc and the new base is 0x00fffff8.
    EXPECT_EQ(store.address, c.address);
    EXPECT_EQ(store.width, c.width);
    EXPECT_EQ(store.count, c.count);
    EXPECT_EQ(store.wordStore, c.wordStore);
    EXPECT_EQ(store.aligned, c.aligned);
    if (c.wordStore) {
      EXPECT_EQ(std::vector<uint32_t>(store.values, store.values + c.count),
                c.values);
    }
    const bool writeback = c.writebackRegister >= 0;
    EXPECT_EQ(store.writeback, writeback);
    if (writeback) {
      EXPECT_EQ(store.baseRegister, static_cast<uint32_t>(c.writebackRegister));
      EXPECT_EQ(store.newBase, c.newBase);
    }
    // Both conditions count: swp is aligned but no word store, and str with asr #32 is a word
    // store at an odd address, so each must be refused.
    EXPECT_EQ(storeAllowedInWordOnlyRegion(store), c.wordStore && c.aligned);
  }
}

TEST(WordOnlyDecode, RrxShiftsTheCarryIn) {
  DecodedStore store;
  // The table's rrx word with the carry clear: 0x80000004 shifted right by one is 0x40000002, with
  // nothing added at the top.
  ASSERT_TRUE(decodeStore(0xe7801062, REGISTERS, 0, &store));
  EXPECT_EQ(store.address, 0x01000000u + 0x40000002u);
}

TEST(WordOnlyDecode, LoadsAndOtherInstructionsAreNoStores) {
  // Some lie close to stores: ldrd has bit 20, the load bit of ldr and ldm, clear just as strd
  // has, and mul shares the pattern 1001 in bits 7 to 4 with swp.
  const std::pair<uint32_t, const char*> others[] = {
      {0xe5901000, "ldr r1, [r0]"},
      {0xe5d01000, "ldrb r1, [r0]"},
      {0xe1d010b0, "ldrh r1, [r0]"},
      {0xe1c020d0, "ldrd r2, r3, [r0]"},
      {0xe8900006, "ldm r0, {r1, r2}"},
      {0xe0821003, "add r1, r2, r3"},
      {0xe0010392, "mul r1, r2, r3"},
      {0xec421103, "mcrr p1, 0, r1, r2, c3"},
      {0xed902100, "ldc p1, c2, [r0]"},
      {0xf5d0f000, "pld [r0]"},
      {0xe7f000f0, "udf (permanently undefined)"},
  };
  for (const auto& [word, assembly] : others) {
    DecodedStore store;
    EXPECT_FALSE(decodeStore(word, REGISTERS, 0, &store)) << assembly;
  }
}

// Thumb: r0 in the region, r2 = 8 as the register offset.
constexpr uint32_t THUMB_REGISTERS[16] = {
    0x01000000, 0x11111111, 8,  3,  0x44444444, 5,          6,          7,
    8,          9,          10, 11, 12,         0x01000200, 0x0000AAAB, PC};

// Immediate offsets count in units of the store's width: the field is 3 in both 0x70c1 and 0x80c1,
// giving 3 for strb and 6 for strh, and 2 in 0x6081, giving 8 for str. A pushed lr keeps its low
// bit, and push keeps its name here, unlike in the ARM table.
const Case THUMB_STORES[] = {
    {0x5081,
     "str r1, [r0, r2]",
     "str",
     0x01000008,
     4,
     1,
     true,
     true,
     {0x11111111},
     -1,
     0},
    {0x5281,
     "strh r1, [r0, r2]",
     "strh",
     0x01000008,
     2,
     1,
     false,
     true,
     {},
     -1,
     0},
    {0x5481,
     "strb r1, [r0, r2]",
     "strb",
     0x01000008,
     1,
     1,
     false,
     true,
     {},
     -1,
     0},
    {0x6081,
     "str r1, [r0, #8]",
     "str",
     0x01000008,
     4,
     1,
     true,
     true,
     {0x11111111},
     -1,
     0},
    {0x70c1,
     "strb r1, [r0, #3]",
     "strb",
     0x01000003,
     1,
     1,
     false,
     true,
     {},
     -1,
     0},
    {0x80c1,
     "strh r1, [r0, #6]",
     "strh",
     0x01000006,
     2,
     1,
     false,
     true,
     {},
     -1,
     0},
    {0x9104,
     "str r1, [sp, #16]",
     "str",
     0x01000210,
     4,
     1,
     true,
     true,
     {0x11111111},
     -1,
     0},
    {0xb510,
     "push {r4, lr}",
     "push",
     0x010001f8,
     4,
     2,
     true,
     true,
     {0x44444444, 0x0000aaab},
     13,
     0x010001f8},
    {0xc006,
     "stmia r0!, {r1, r2}",
     "stmia",
     0x01000000,
     4,
     2,
     true,
     true,
     {0x11111111, 8},
     0,
     0x01000008},
};

// No flags are passed, unlike for ARM: none of these forms shifts its offset register, so the
// carry has no part in the address.
TEST(WordOnlyDecode, ThumbStoresAsTheAssemblerEncodesThem) {
  for (const Case& c : THUMB_STORES) {
    SCOPED_TRACE(c.assembly);
    DecodedStore store;
    ASSERT_TRUE(decodeThumbStore(static_cast<uint16_t>(c.word), THUMB_REGISTERS,
                                 &store));
    EXPECT_EQ(std::string(store.mnemonic), c.mnemonic);
    EXPECT_EQ(store.address, c.address);
    EXPECT_EQ(store.width, c.width);
    EXPECT_EQ(store.count, c.count);
    EXPECT_EQ(store.wordStore, c.wordStore);
    EXPECT_EQ(store.aligned, c.aligned);
    if (c.wordStore) {
      EXPECT_EQ(std::vector<uint32_t>(store.values, store.values + c.count),
                c.values);
    }
    EXPECT_EQ(store.writeback, c.writebackRegister >= 0);
    if (c.writebackRegister >= 0) {
      EXPECT_EQ(store.baseRegister, static_cast<uint32_t>(c.writebackRegister));
      EXPECT_EQ(store.newBase, c.newBase);
    }
  }
}

TEST(WordOnlyDecode, ThumbLoadsAreNoStores) {
  // The four loads each differ from a store in the one bit 0x0800: pop {r4, pc} is 0xbd10 where
  // push {r4, lr} is 0xb510, and ldmia is 0xc806 where stmia is 0xc006.
  const std::pair<uint16_t, const char*> others[] = {
      {0x6841, "ldr r1, [r0, #4]"}, {0x5c81, "ldrb r1, [r0, r2]"},
      {0xbd10, "pop {r4, pc}"},     {0xc806, "ldmia r0!, {r1, r2}"},
      {0x18d1, "adds r1, r2, r3"},
  };
  for (const auto& [word, assembly] : others) {
    DecodedStore store;
    EXPECT_FALSE(decodeThumbStore(word, THUMB_REGISTERS, &store)) << assembly;
  }
}

}  // namespace
}  // namespace standin::emu
