// The frames of a program stopped by a fault, walked up from the faulting
// instruction on the big-endian image as shipped (-Os, no frame pointer,
// no unwind tables). Each ARM function the compiler makes saves what it
// needs in a prologue at its start: `push {..., lr}` (stmdb sp!) and
// `sub sp, sp, #N`, or `str lr, [sp, #-4]!`. Reading those instructions
// from the function's start up to the first branch gives the size of its
// frame and where it keeps its return address; a function that pushes
// nothing keeps its return address in lr, which holds it only in the
// innermost frame. Each step finds the function of the frame's pc from the
// image's symbols, reads its prologue, and takes the caller's pc and sp
// from the frame, until main or _start, a pc outside the image's functions,
// Thumb code, or a stack address outside the program's stack.
//
// Freestanding: memory and symbols come from the caller, so that the host
// tests can walk a stack they built.
#ifndef STANDIN_EMU_ARM_UNWIND_H
#define STANDIN_EMU_ARM_UNWIND_H

#include <stdint.h>

namespace standin::emu {

struct ArmFrame {
  uint32_t pc;  // the faulting instruction, then each return address
  uint32_t sp;  // the frame's stack pointer when pc ran
};

struct ArmUnwindSource {
  // The word at `address`, which is word-aligned: false when it lies
  // outside the memory the walk may read (the image's code, the stack).
  bool (*readWord)(void* context, uint32_t address, uint32_t* word);
  // The start of the ARM function that holds `pc`: false when none does.
  bool (*functionStart)(void* context, uint32_t pc, uint32_t* start);
  // Whether the function at `start` is where the walk ends (main, _start).
  bool (*outermost)(void* context, uint32_t start);
  void* context;
};

// Walks from the faulting state (pc, sp, lr; thumb when the fault came in
// Thumb state) into frames[0 .. capacity): frames[0] is the fault's own.
// Returns how many it found.
uint32_t armUnwind(const ArmUnwindSource& source, uint32_t pc, uint32_t sp,
                   uint32_t lr, bool thumb, ArmFrame* frames,
                   uint32_t capacity);

// What a function's prologue up to `pc` did to the stack: the bytes it
// took, and where below the frame's top it keeps lr (0: it keeps none).
struct ArmPrologue {
  uint32_t frameBytes;
  uint32_t lrFromTop;  // lr is at sp + frameBytes - lrFromTop
  bool savesLr;
};

// Reads the prologue of the function at `start` up to `pc`, through
// source.readWord. False when its words cannot be read.
bool armReadPrologue(const ArmUnwindSource& source, uint32_t start, uint32_t pc,
                     ArmPrologue* prologue);

}  // namespace standin::emu

#endif
