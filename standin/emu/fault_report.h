// What the runner says when the program itself faults under the emulator (a
// segmentation fault, a bus error, an undefined instruction): one block on
// standard error, each line "dvdtest: " and written whole:
//
//   the program faulted: a segmentation fault (SIGSEGV: address 0x00000004
//     is not mapped) at pc 0x02000abc (iop::main+0x1c); the runner stopped it
//   registers: r0 0x00000004 r1 ... r12 0x...
//   sp 0x... lr 0x... (iop::main+0x10) pc 0x... (iop::main+0x1c) cpsr 0x...
//   backtrace: #0 0x02000abc iop::main+0x1c
//   backtrace: #1 0x02000010 _start+0x10
//
// (the first line is one line). The frames are walked from the faulting
// instruction up to main or _start (arm_unwind.h) over the program's stack,
// and named from the image's symbols (image_symbols.h).
#ifndef STANDIN_EMU_FAULT_REPORT_H
#define STANDIN_EMU_FAULT_REPORT_H

#include <stdint.h>

#include "standin/emu/linux.h"

namespace standin::emu {

// A fault of the program: its signal (SIGSEGV, SIGBUS or SIGILL), the
// signal's info (null for an undefined instruction the trap handler found)
// and the interrupted registers.
struct ProgramFault {
  int32_t signal;
  const os::SignalInfo* info;
  const os::MachineContext* machine;
};

// The fault in a few words, for the run's report: "segmentation fault",
// "bus error" or "undefined instruction", and the pc's symbol.
struct FaultSummary {
  const char* kind;
  char pcSymbol[160];
};

// Says the block.
void sayProgramFault(const ProgramFault& fault);

// Fills *summary.
void summariseProgramFault(const ProgramFault& fault, FaultSummary* summary);

}  // namespace standin::emu

#endif
