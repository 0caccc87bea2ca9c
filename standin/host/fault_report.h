// What dvdtest says when the program faults on its thread (a segmentation
// fault, a bus error, an undefined instruction, an arithmetic fault): one
// block on standard error, each line "dvdtest: ", in the shape of the
// emulator's (standin/emu/fault_report.h), with the registers of x86-64:
//
//   the program faulted: a segmentation fault (SIGSEGV: address
//     0x0000000000000004 is not mapped) at pc 0x000055d1c2a0b1c4
//     (iop::(anonymous namespace)::storeThroughNull+0x14); the runner
//     stopped it
//   registers: rax 0x... rbx 0x... ... r15 0x...
//   rsp 0x... rbp 0x... rip 0x... (iop::...+0x14) eflags 0x...
//   backtrace: #0 0x000055d1c2a0b1c4 iop::(anonymous
//   ...)::storeThroughNull+0x14 backtrace: #1 0x000055d1c2a0b1f0
//   iop::(anonymous ...)::faultBelow+0x2c
//   ...
//   backtrace: #3 0x000055d1c2a0b270 iop::main+0x40
//
// (the first line is one line). The frames are the unwinder's
// (_Unwind_Backtrace, from the tables the compiler leaves for every
// function) from the faulting instruction up to main or _start; a return
// address is named by the function of its call. Names come from the
// runner's own executable (exe_symbols.h). A store below the program's
// stack, into the page the runner keeps unwritable there, is said as the
// stack overflow it is.
//
// Made in the fault's signal handler, on the alternate signal stack: the
// program's code holds no lock of the C library's when it faults.
#ifndef STANDIN_HOST_FAULT_REPORT_H
#define STANDIN_HOST_FAULT_REPORT_H

#include <signal.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>

namespace standin::host {

// Where the program's frames lie and where a backtrace ends.
struct ProgramBounds {
  uintptr_t guardStart, guardEnd;  // the unwritable page below the stack
  // The functions whose frame is the last one shown (main, _start).
  uintptr_t outermost[2];
  // The runner's function that entered the program: its frame and those
  // above it are the runner's, not shown.
  uintptr_t threadStart;
};

struct FaultReport {
  static constexpr size_t MAX_LINES = 32;
  static constexpr size_t LINE_BYTES = 512;
  char lines[MAX_LINES][LINE_BYTES];
  size_t lineCount;
  // For the run's report: "segmentation fault", "bus error", "undefined
  // instruction" or "arithmetic fault", and the pc's function+offset.
  const char* kind;
  char pcSymbol[256];
};

// Makes the block for a fault of `signal` with its info and the
// interrupted context.
void describeProgramFault(int signal, const siginfo_t& info,
                          const ucontext_t& context,
                          const ProgramBounds& bounds, FaultReport* report);

// Says the block's lines.
void sayFaultReport(const FaultReport& report);

}  // namespace standin::host

#endif
