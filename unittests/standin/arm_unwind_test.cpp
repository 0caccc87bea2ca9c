// The walk of a faulted program's frames over code and a stack built here:
// the prologues are the ones GCC gives the big-endian image at -Os.
#include "standin/emu/arm_unwind.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

namespace standin::emu {
namespace {

// Encodings of the instructions the prologues and bodies here use.
constexpr uint32_t pushList(uint32_t list) { return 0xE92D0000 | list; }
constexpr uint32_t PUSH_R4_R11_LR = pushList(0x4FF0);
constexpr uint32_t PUSH_R0_R6_LR = pushList(0x407F);
constexpr uint32_t SUB_SP_1136 = 0xE24DDE47;  // 0x47 rotated right by 28
constexpr uint32_t SUB_SP_12 = 0xE24DD00C;
constexpr uint32_t STR_LR_PRE = 0xE52DE004;
constexpr uint32_t MOV_R0_R1 = 0xE1A00001;
constexpr uint32_t BL = 0xEB000000;
constexpr uint32_t BX_LR = 0xE12FFF1E;

// A little image: functions at fixed addresses, a stack below STACK_TOP.
class Image {
 public:
  static constexpr uint32_t STACK_TOP = 0x02040000;
  static constexpr uint32_t STACK_SIZE = 0x2000;

  void function(uint32_t start, std::vector<uint32_t> words,
                bool outermost = false) {
    for (uint32_t i = 0; i < words.size(); ++i) code_[start + 4 * i] = words[i];
    functions_[start] = {start + 4 * static_cast<uint32_t>(words.size()),
                         outermost};
  }
  void stackWord(uint32_t address, uint32_t word) { stack_[address] = word; }

  ArmUnwindSource source() {
    return {readWord, functionStart, outermost, this};
  }

 private:
  static bool readWord(void* context, uint32_t address, uint32_t* word) {
    auto* image = static_cast<Image*>(context);
    if (auto found = image->code_.find(address); found != image->code_.end()) {
      *word = found->second;
      return true;
    }
    if (address >= STACK_TOP - STACK_SIZE && address < STACK_TOP) {
      auto found = image->stack_.find(address);
      *word = found == image->stack_.end() ? 0 : found->second;
      return true;
    }
    return false;
  }
  static bool functionStart(void* context, uint32_t pc, uint32_t* start) {
    auto* image = static_cast<Image*>(context);
    for (const auto& [begin, info] : image->functions_) {
      if (pc >= begin && pc < info.end) {
        *start = begin;
        return true;
      }
    }
    return false;
  }
  static bool outermost(void* context, uint32_t start) {
    return static_cast<Image*>(context)->functions_.at(start).outermost;
  }

  struct Info {
    uint32_t end;
    bool outermost;
  };
  std::map<uint32_t, uint32_t> code_;
  std::map<uint32_t, uint32_t> stack_;
  std::map<uint32_t, Info> functions_;
};

constexpr uint32_t MAIN = 0x02001000;
constexpr uint32_t READ_LOOP = 0x02002000;
constexpr uint32_t HELPER = 0x02003000;
constexpr uint32_t LEAF = 0x02004000;

// main (push {r0-r6, lr}) calls the read loop (push {r4-r11, lr}; sub sp,
// #1136; sub sp, #12), which calls a helper (str lr, [sp, #-4]!; sub sp,
// #12), which calls a leaf that pushes nothing.
Image threeDeep() {
  Image image;
  image.function(MAIN, {PUSH_R0_R6_LR, MOV_R0_R1, BL, MOV_R0_R1, BX_LR},
                 /*outermost=*/true);
  image.function(READ_LOOP, {PUSH_R4_R11_LR, SUB_SP_1136, SUB_SP_12, MOV_R0_R1,
                             BL, MOV_R0_R1, BX_LR});
  image.function(HELPER, {STR_LR_PRE, SUB_SP_12, MOV_R0_R1, BL, BX_LR});
  image.function(LEAF, {MOV_R0_R1, MOV_R0_R1, BX_LR});
  return image;
}

TEST(ArmUnwind, ProloguesGiveEachFrameItsSizeAndItsSavedLr) {
  Image image = threeDeep();
  const struct {
    uint32_t start, pc, frameBytes, lrFromTop;
    bool savesLr;
  } cases[] = {
      {MAIN, MAIN + 8, 32, 4, true},
      {MAIN, MAIN, 0, 0, false},  // before its push: a leaf so far
      {READ_LOOP, READ_LOOP + 16, 36 + 1136 + 12, 4, true},
      {READ_LOOP, READ_LOOP + 4, 36, 4, true},
      {HELPER, HELPER + 12, 4 + 12, 4, true},
      {LEAF, LEAF + 4, 0, 0, false},
  };
  for (const auto& c : cases) {
    ArmPrologue prologue;
    ASSERT_TRUE(armReadPrologue(image.source(), c.start, c.pc, &prologue));
    EXPECT_EQ(prologue.frameBytes, c.frameBytes) << std::hex << c.pc;
    EXPECT_EQ(prologue.lrFromTop, c.lrFromTop) << std::hex << c.pc;
    EXPECT_EQ(prologue.savesLr, c.savesLr) << std::hex << c.pc;
  }
}

TEST(ArmUnwind, WalksFromALeafThroughEveryFrameToMain) {
  Image image = threeDeep();
  // The stack as the calls left it, from the top down.
  const uint32_t mainSp = Image::STACK_TOP - 32;
  image.stackWord(mainSp + 28, 0x02000010);  // main's lr: in _start
  const uint32_t loopSp = mainSp - (36 + 1136 + 12);
  image.stackWord(loopSp + 1136 + 12 + 32, MAIN + 12);  // the loop's lr
  const uint32_t helperSp = loopSp - 16;
  image.stackWord(helperSp + 12, READ_LOOP + 20);  // the helper's lr
  const uint32_t leafPc = LEAF + 4;
  const uint32_t leafLr = HELPER + 16;

  ArmFrame frames[8];
  const uint32_t count =
      armUnwind(image.source(), leafPc, helperSp, leafLr, false, frames, 8);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(frames[0].pc, leafPc);
  EXPECT_EQ(frames[1].pc, HELPER + 16);
  EXPECT_EQ(frames[1].sp, helperSp);
  EXPECT_EQ(frames[2].pc, READ_LOOP + 20);
  EXPECT_EQ(frames[2].sp, loopSp);
  EXPECT_EQ(frames[3].pc, MAIN + 12);
  EXPECT_EQ(frames[3].sp, mainSp);

  // Room for two frames gives the first two.
  EXPECT_EQ(
      armUnwind(image.source(), leafPc, helperSp, leafLr, false, frames, 2),
      2u);
}

TEST(ArmUnwind, StopsWhereTheStackOrTheCodeEnds) {
  Image image = threeDeep();
  const uint32_t helperSp = Image::STACK_TOP - 0x100;
  ArmFrame frames[8];
  // A saved lr that points outside every function is the last frame.
  image.stackWord(helperSp + 12, 0x03000000);
  ASSERT_EQ(
      armUnwind(image.source(), HELPER + 12, helperSp, 0, false, frames, 8),
      2u);
  EXPECT_EQ(frames[1].pc, 0x03000000u);
  // A pc in no function is the fault's frame alone.
  EXPECT_EQ(armUnwind(image.source(), 0x02100000, helperSp, HELPER + 16, false,
                      frames, 8),
            1u);
  // A frame whose top lies past the stack is not followed.
  EXPECT_EQ(armUnwind(image.source(), READ_LOOP + 16, Image::STACK_TOP - 64, 0,
                      false, frames, 8),
            1u);
}

TEST(ArmUnwind, AThumbStubsCallerIsInLr) {
  Image image = threeDeep();
  const uint32_t helperSp = Image::STACK_TOP - 0x100;
  image.stackWord(helperSp + 12, READ_LOOP + 20);
  ArmFrame frames[8];
  // The read loop's own saved lr reads 0 here: the walk ends after it.
  ASSERT_EQ(armUnwind(image.source(), 0x02005002, helperSp, HELPER + 16, true,
                      frames, 8),
            3u);
  EXPECT_EQ(frames[0].pc, 0x02005002u);
  EXPECT_EQ(frames[1].pc, HELPER + 16);
  EXPECT_EQ(frames[2].pc, READ_LOOP + 20);
}

}  // namespace
}  // namespace standin::emu
