#include "standin/emu/arm_unwind.h"

namespace standin::emu {
namespace {

constexpr uint32_t CONDITION_ALWAYS = 0xE0000000;
constexpr uint32_t PUSH_MASK = 0xFFFF0000;
constexpr uint32_t PUSH = 0xE92D0000;     // stmdb sp!, {list}
constexpr uint32_t PUSH_LR = 0xE52DE004;  // str lr, [sp, #-4]!
constexpr uint32_t SUB_SP_MASK = 0xFFFFF000;
constexpr uint32_t SUB_SP = 0xE24DD000;  // sub sp, sp, #imm
constexpr uint32_t BRANCH_MASK = 0x0E000000;
constexpr uint32_t BRANCH = 0x0A000000;  // b, bl
constexpr uint32_t BX_MASK = 0x0FFFFFD0;
constexpr uint32_t BX = 0x012FFF10;  // bx, blx (register)
constexpr uint32_t LR_BIT = 1u << 14;
// A prologue is read this far at most: GCC's are a few instructions.
constexpr uint32_t PROLOGUE_WORDS = 16;

uint32_t bitCount(uint32_t bits) {
  uint32_t count = 0;
  for (; bits != 0; bits &= bits - 1) ++count;
  return count;
}

// An ARM data-processing immediate: eight bits rotated right by twice the
// rotation field.
uint32_t immediate(uint32_t field) {
  const uint32_t value = field & 0xFF;
  const uint32_t rotation = ((field >> 8) & 0xF) * 2;
  return rotation == 0 ? value
                       : (value >> rotation) | (value << (32 - rotation));
}

}  // namespace

bool armReadPrologue(const ArmUnwindSource& source, uint32_t start, uint32_t pc,
                     ArmPrologue* prologue) {
  *prologue = ArmPrologue{};
  uint32_t lrDepth = 0;  // bytes taken when lr was stored, counting it
  for (uint32_t at = start; at < pc && at < start + 4 * PROLOGUE_WORDS;
       at += 4) {
    uint32_t word = 0;
    if (!source.readWord(source.context, at, &word)) return false;
    if ((word & 0xF0000000) != CONDITION_ALWAYS) break;
    if ((word & PUSH_MASK) == PUSH) {
      const uint32_t list = word & 0xFFFF;
      // The registers go in ascending order from the new sp; lr is the
      // highest of them but for pc, which a prologue never pushes.
      if ((list & LR_BIT) != 0) {
        lrDepth = prologue->frameBytes + 4 * bitCount(list & ~(LR_BIT - 1));
        prologue->savesLr = true;
      }
      prologue->frameBytes += 4 * bitCount(list);
    } else if (word == PUSH_LR) {
      prologue->frameBytes += 4;
      lrDepth = prologue->frameBytes;
      prologue->savesLr = true;
    } else if ((word & SUB_SP_MASK) == SUB_SP) {
      prologue->frameBytes += immediate(word & 0xFFF);
    } else if ((word & BRANCH_MASK) == BRANCH || (word & BX_MASK) == BX) {
      break;  // the body: what follows may not have run
    }
  }
  prologue->lrFromTop = prologue->savesLr ? lrDepth : 0;
  return true;
}

uint32_t armUnwind(const ArmUnwindSource& source, uint32_t pc, uint32_t sp,
                   uint32_t lr, bool thumb, ArmFrame* frames,
                   uint32_t capacity) {
  if (capacity == 0) return 0;
  uint32_t count = 0;
  frames[count++] = ArmFrame{pc, sp};
  if (thumb) {
    // The program's Thumb code is its leaf stubs: they push nothing.
    if (count == capacity || (lr & 1) != 0) return count;
    pc = lr;
    frames[count++] = ArmFrame{pc, sp};
  }
  bool innermost = !thumb;
  while (count < capacity) {
    uint32_t start = 0;
    // A return address may follow a call that never returns, the last
    // instruction of its function: its caller is the function before it.
    const uint32_t lookup = innermost ? pc : pc - 4;
    if (pc % 4 != 0 || !source.functionStart(source.context, lookup, &start)) {
      break;
    }
    if (source.outermost(source.context, start)) break;
    ArmPrologue prologue;
    if (!armReadPrologue(source, start, lookup, &prologue)) {
      break;
    }
    uint32_t returnAddress = 0;
    if (prologue.savesLr) {
      if (!source.readWord(source.context,
                           sp + prologue.frameBytes - prologue.lrFromTop,
                           &returnAddress)) {
        break;
      }
    } else if (innermost) {
      returnAddress = lr;
    } else {
      break;  // only the innermost frame still has its lr
    }
    const uint32_t callerSp = sp + prologue.frameBytes;
    uint32_t probe = 0;
    if ((returnAddress & 1) != 0 || returnAddress == 0 || callerSp < sp ||
        !source.readWord(source.context, callerSp & ~3u, &probe)) {
      break;
    }
    pc = returnAddress;
    sp = callerSp;
    innermost = false;
    frames[count++] = ArmFrame{pc, sp};
  }
  return count;
}

}  // namespace standin::emu
