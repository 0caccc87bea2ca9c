// A stand-in program for the shim's own tests, linked with the shim and the
// core as dvdtest-emu-probe.elf. What it does is chosen by the handle that
// KRN_Open gives it, which a test forces with --fault open=N: the ways a
// program can end that the drive test never takes. The handle a run
// without that fault gets (0) ends it at once, as dvdtest-probe's does.
#include "kernel/kernel.h"
#include "libc/stdio.h"
#include "libc/stdlib.h"
#include "test/test_read_iop.h"

namespace iop {
namespace {

KRN_Message slots[8];

// Words of the word-only region, which the shim maps read-only.
constexpr uintptr_t REGION = 0x01000000;
constexpr uintptr_t REGION_TOP = 0x017FFFFC;

unsigned wordAt(uintptr_t address) {
  return *reinterpret_cast<const volatile unsigned*>(address);
}

// Thumb code storing into the region: words (str, stmia with its
// write-back), which return the base as it ended, and one byte.
extern "C" uintptr_t probeThumbWords(uintptr_t address, uint32_t a, uint32_t b);
extern "C" void probeThumbByte(uintptr_t address);
__asm__(
    ".pushsection .text.probeThumb, \"ax\", %progbits\n"
    ".syntax unified\n"
    ".thumb\n"
    ".global probeThumbWords\n"
    ".type probeThumbWords, %function\n"
    ".thumb_func\n"
    "probeThumbWords:\n"
    "  str r1, [r0]\n"
    "  str r2, [r0, #4]\n"
    "  adds r0, #8\n"
    "  stmia r0!, {r1, r2}\n"
    "  bx lr\n"
    ".size probeThumbWords, . - probeThumbWords\n"
    ".global probeThumbByte\n"
    ".type probeThumbByte, %function\n"
    ".thumb_func\n"
    "probeThumbByte:\n"
    "  strb r0, [r0, #1]\n"
    "  bx lr\n"
    ".size probeThumbByte, . - probeThumbByte\n"
    ".arm\n"
    ".popsection\n");

// Word stores into the region in every addressing form the compiler
// uses, then the words and the written-back bases as they came out.
void storeWords() {
  // Fixed registers, so that the lists are in ascending order.
  register uintptr_t base asm("r0") = REGION;
  register uintptr_t down asm("r12") = REGION + 0x100;
  register uint32_t a asm("r1") = 0x11111111;
  register uint32_t b asm("r2") = 0x22222222;
  register uint32_t c asm("r3") = 0x33333333;
  __asm__ volatile(
      "str %[a], [%[base]]\n\t"       // plain
      "str %[b], [%[base], #4]!\n\t"  // pre-indexed, written back
      "str %[c], [%[base]], #8\n\t"   // post-indexed: over the last one
      "stmia %[base]!, {%[a], %[b], %[c]}\n\t"
      "stmdb %[down]!, {%[b], %[c]}"
      : [base] "+r"(base), [down] "+r"(down)
      : [a] "r"(a), [b] "r"(b), [c] "r"(c)
      : "memory");
  // The register variables hold only across the statement above.
  const unsigned baseAfter = base;
  const unsigned downAfter = down;
  *reinterpret_cast<volatile uint32_t*>(REGION_TOP) = 0x44444444;
  for (uintptr_t at = REGION; at < REGION + 0x18; at += 4) {
    printf("%08x ", wordAt(at));
  }
  printf("%08x %08x %08x base %08x down %08x\n", wordAt(REGION + 0xF8),
         wordAt(REGION + 0xFC), wordAt(REGION_TOP), baseAfter, downAfter);
}
volatile uintptr_t unmapped = 4;  // in the unmapped page at 0

// One stm of all sixteen registers into the region, r1-r11 and lr holding
// their own numbers, r12 the address where sp and the stm's own address
// are kept; then the words as they came out, sp and pc named.
unsigned seen[2];
void storeAllRegisters() {
  register unsigned* keep asm("r12") = seen;
  __asm__ volatile(
      "push {r4-r11, lr}\n\t"
      "mov r0, #0x01000000\n\t"
      "orr r0, r0, #0x300\n\t"
      "mov r1, #1\n\tmov r2, #2\n\tmov r3, #3\n\tmov r4, #4\n\t"
      "mov r5, #5\n\tmov r6, #6\n\tmov r7, #7\n\tmov r8, #8\n\t"
      "mov r9, #9\n\tmov r10, #10\n\tmov r11, #11\n\tmov lr, #14\n"
      "1:\n\t"
      "stmia r0, {r0-r15}\n\t"
      "adr r1, 1b\n\t"
      "str sp, [r12]\n\t"
      "str r1, [r12, #4]\n\t"
      "pop {r4-r11, lr}"
      :
      : "r"(keep)
      : "r0", "r1", "r2", "r3", "memory");
  for (uintptr_t i = 0; i < 16; ++i) {
    const unsigned word = wordAt(REGION + 0x300 + 4 * i);
    if (i == 12 && word == reinterpret_cast<uintptr_t>(seen)) {
      printf("seen ");
    } else if (i == 13 && word == seen[0]) {
      printf("sp ");
    } else if (i == 15) {
      printf("pc+%u\n", static_cast<unsigned>(word - seen[1]));
    } else {
      printf("%x ", word);
    }
  }
}

// An stmia with lr as its base, written back; lr as it came out.
void storeFromLr() {
  unsigned after;
  __asm__ volatile(
      "push {lr}\n\t"
      "mov lr, #0x01000000\n\t"
      "orr lr, lr, #0x400\n\t"
      "mov r1, #0x61\n\t"
      "mov r2, #0x62\n\t"
      "stmia lr!, {r1, r2}\n\t"
      "mov %0, lr\n\t"
      "pop {lr}"
      : "=r"(after)
      :
      : "r1", "r2", "memory");
  printf("%08x %08x lr %08x\n", wordAt(REGION + 0x400), wordAt(REGION + 0x404),
         after);
}

// A byte store into the region from a function with a C++ name, which the
// runner's line gives demangled.
[[gnu::noinline, gnu::noclone]] void storeNarrowInNamespace(uintptr_t address) {
  __asm__ volatile("strb %1, [%0]" ::"r"(address), "r"(0x41) : "memory");
}

// A store through a null pointer two calls below main, each caller with a
// frame of its own, none of them a tail call: the fault report's backtrace
// walks them all.
__attribute__((noinline)) void storeThroughNull() {
  *reinterpret_cast<volatile uint32_t*>(unmapped) = 0x4E554C4C;
}
__attribute__((noinline)) int faultBelow(int depth) {
  volatile int kept[4] = {depth, depth + 1, depth + 2, depth + 3};
  if (depth == 0) {
    storeThroughNull();
  } else {
    kept[0] = faultBelow(depth - 1);
  }
  return kept[0] + kept[3];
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
    case 3:
      *reinterpret_cast<volatile uint32_t*>(unmapped) = 1;
      break;
    case 4:  // permanently undefined, and not a trap word
      __asm__ volatile(".inst 0xe7f000f0");
      break;
    case 5:  // far more console chunks than between two calls of the test
      for (int i = 0; i < 200; ++i) printf("line %03d\n", i);
      break;
    case 6: {  // an operation the stand-in does not provide (0x05)
      int result;
      __asm__ volatile(".inst 0xe60000b0\n\tmov %0, r0"
                       : "=r"(result)
                       :
                       : "r0", "r1", "r2", "r3", "memory");
      printf("result %d\n", result);
      break;
    }
    case 7: {  // the trap's signal frame is not on the program's stack
      // 2 KiB below sp get a pattern, a kernel call follows (0x09,
      // KRN_SetThreadPriority(0, 11)), and the words that changed are
      // counted. No red zone: a frame pushed at sp would overwrite them.
      unsigned changed;
      __asm__ volatile(
          "mov r1, #0xa5\n\t"
          "orr r1, r1, r1, lsl #8\n\t"
          "orr r1, r1, r1, lsl #16\n\t"
          "sub r3, sp, #2048\n"
          "1:\n\t"
          "str r1, [r3], #4\n\t"
          "cmp r3, sp\n\t"
          "blo 1b\n\t"
          "mov r0, #0\n\t"
          "mov r1, #11\n\t"
          ".inst 0xe6000130\n\t"
          "mov r1, #0xa5\n\t"
          "orr r1, r1, r1, lsl #8\n\t"
          "orr r1, r1, r1, lsl #16\n\t"
          "sub r3, sp, #2048\n\t"
          "mov r0, #0\n"
          "2:\n\t"
          "ldr r2, [r3], #4\n\t"
          "cmp r2, r1\n\t"
          "addne r0, r0, #1\n\t"
          "cmp r3, sp\n\t"
          "blo 2b\n\t"
          "mov %0, r0"
          : "=r"(changed)
          :
          : "r0", "r1", "r2", "r3", "memory", "cc");
      printf("words changed below sp: %u\n", changed);
      break;
    }
    case 8:  // one byte into the word-only region
      __asm__ volatile("strb %1, [%0]" ::"r"(REGION + 1), "r"(0x41) : "memory");
      break;
    case 9:
      storeWords();
      break;
    case 10:  // a halfword
      __asm__ volatile("strh %1, [%0]" ::"r"(REGION + 2), "r"(0x41) : "memory");
      break;
    case 11:  // a word, not word-aligned
      __asm__ volatile("str %1, [%0]" ::"r"(REGION + 2), "r"(0x41) : "memory");
      break;
    case 12:  // a doubleword
      __asm__ volatile(
          "mov r2, #1\n\tmov r3, #2\n\tstrd r2, r3, [%0]" ::"r"(REGION)
          : "r2", "r3", "memory");
      break;
    case 13:  // a byte swap
      __asm__ volatile("swpb %0, %1, [%2]"
                       : "=&r"(unmapped)
                       : "r"(0x41), "r"(REGION + 3)
                       : "memory");
      break;
    case 14: {  // words from the region's last one on into unmapped memory
      register uintptr_t top asm("r0") = REGION_TOP;
      register uint32_t one asm("r1") = 1;
      register uint32_t two asm("r2") = 2;
      __asm__ volatile("stmia %0, {%1, %2}" ::"r"(top), "r"(one), "r"(two)
                       : "memory");
      break;
    }
    case 15:  // a store through a null pointer: not the region's
      __asm__ volatile("strb %1, [%0]" ::"r"(unmapped), "r"(0x41) : "memory");
      break;
    case 16: {
      const uintptr_t end =
          probeThumbWords(REGION + 0x200, 0x55555555, 0x66666666);
      printf("%08x %08x %08x %08x base %08x\n", wordAt(REGION + 0x200),
             wordAt(REGION + 0x204), wordAt(REGION + 0x208),
             wordAt(REGION + 0x20C), static_cast<unsigned>(end));
      break;
    }
    case 17:
      probeThumbByte(REGION + 0x200);
      break;
    case 18:
      storeAllRegisters();
      break;
    case 19:
      storeFromLr();
      break;
    case 20:  // a doubleword at a word that is not a doubleword's
      __asm__ volatile(
          "mov r2, #1\n\tmov r3, #2\n\tstrd r2, r3, [%0]" ::"r"(REGION + 4)
          : "r2", "r3", "memory");
      break;
    case 21:  // the trap word one past the last operation (0x4c)
      __asm__ volatile(".inst 0xe6000990" ::: "r0", "memory");
      break;
    case 22:
      storeNarrowInNamespace(REGION + 0x501);
      break;
    case 23: {  // waits for a message that can never come
      KRN_Message message;
      KRN_ReceiveMessage(KRN_CreateMessageQueue(slots, 8), &message, 0);
      break;
    }
    case 40:
      printf("%d\n", faultBelow(1));
      break;
    default:
      break;
  }
  KRN_DestroyThread(0, nullptr);
  exit(0);
}

}  // namespace iop
