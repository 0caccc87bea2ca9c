// A stand-in program for the host runner's own tests, linked with the host
// runner as dvdtest-probe in place of the drive test: the ways a program can
// end that the drive test never takes. What it does is chosen by the handle
// that KRN_Open gives it, which a test forces with --fault open=N (the
// emulator's probe, target/emu/probe.cpp, numbers its cases alike).
#include "kernel/kernel.h"
#include "libc/crt0.h"
#include "libc/stdio.h"
#include "libc/stdlib.h"

// A function with a frame of its own that the compiler neither inlines nor
// clones under another name (clang clones none).
#if defined(__clang__)
#define PROBE_FRAME [[gnu::noinline]]
#else
#define PROBE_FRAME [[gnu::noinline, gnu::noclone]]
#endif

namespace iop {
namespace {

// In the unmapped page at 0: a store through a null pointer to a record,
// at its second word.
volatile uintptr_t unmapped = 4;

// A store through a null pointer two calls below main, each caller with a
// frame of its own, none of them a tail call: the fault report's backtrace
// walks them all.
PROBE_FRAME void storeThroughNull() {
  *reinterpret_cast<volatile uint32_t*>(unmapped) = 0x4E554C4C;
}
PROBE_FRAME int faultBelow(int depth) {
  volatile int kept[4] = {depth, depth + 1, depth + 2, depth + 3};
  if (depth == 0) {
    storeThroughNull();
  } else {
    kept[0] = faultBelow(depth - 1);
  }
  return kept[0] + kept[3];
}

// Calls itself until the program's stack runs out; `depth` never reaches
// `bottom`, which the compiler cannot know.
volatile int bottom = -1;
PROBE_FRAME int overflowStack(int depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  if (depth == bottom) return 0;
  return overflowStack(depth + 1) + frame[0];
}

// An integer division by zero, which the processor refuses.
volatile uint32_t zero = 0;
PROBE_FRAME uint32_t divideByZero(uint32_t n) {
#if defined(__x86_64__)
  uint32_t quotient = n;
  const uint32_t divisor = zero;
  __asm__ volatile("xorl %%edx, %%edx\n\tdivl %1"
                   : "+a"(quotient)
                   : "r"(divisor)
                   : "rdx", "cc");
  return quotient;
#else
  return n / zero;
#endif
}

}  // namespace

void main(int) {
  switch (KRN_Open("/dev/di", 0)) {
    case -1:  // the one point a --sweep of KRN_Open makes (open=-1)
    case 1:   // runs on without any call
      for (;;) {
        __asm__ volatile("" ::: "memory");
      }
    case 2:
      exit(-7);
    case 4:  // an instruction the processor does not have
#if defined(__x86_64__)
             // Not __builtin_trap, which the compiler may move out of main into
             // a
      // cold part of its own.
      __asm__ volatile("ud2");
#else
      __builtin_trap();
#endif
      break;
    case 40:
      printf("%d\n", faultBelow(1));
      break;
    case 41:
      printf("%d\n", overflowStack(0));
      break;
    case 42:
      printf("%u\n", divideByZero(7));
      break;
    default:
      break;
  }
  KRN_DestroyThread(0, nullptr);
  exit(0);
}

}  // namespace iop
