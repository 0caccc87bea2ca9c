/*
 * Turns the machine state at a fault into text for the runner: the fault and its place, then the
 * registers, then a backtrace, each line built in a fixed buffer and passed to runnerSay. For the
 * backtrace, armUnwind does the walking and calls back into readWord, functionStart and outermost
 * here, which tie it to this image and its stack. summariseProgramFault is a separate path that
 * prints nothing and only fills its caller's struct.
 */
#include "standin/emu/fault_report.h"

#include "libc/crt0.h"
#include "standin/core/base/text.h"
#include "standin/core/session/runner.h"
#include "standin/emu/arm_unwind.h"
#include "standin/emu/image_symbols.h"

// The image's extent, from the link (target/dvdtest.ld).
extern "C" const char __image_start[];
extern "C" const char __image_end[];

namespace standin::emu {
namespace {

// The T bit of the program status register, set while the processor runs Thumb code.
constexpr uint32_t CPSR_THUMB = 0x20;
constexpr uint32_t MAX_FRAMES = 24;
// si_code values of the signals a program fault raises.
constexpr int32_t SEGV_MAPERR = 1;
constexpr int32_t SEGV_ACCERR = 2;
constexpr int32_t BUS_ADRALN = 1;

uint32_t addressOf(const void* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// The walk reads the image's code and the program's stack, nothing else:
// a frame that points elsewhere ends it instead of faulting again.
bool readWord(void*, uint32_t address, uint32_t* word) {
  const uint32_t stack = addressOf(iop::_initStack);
  const bool inImage = address >= addressOf(__image_start) &&
                       address + 4 <= addressOf(__image_end);
  const bool inStack =
      address >= stack && address + 4 <= stack + iop::_initStackSize;
  if (address % 4 != 0 || (!inImage && !inStack)) return false;
  *word = *reinterpret_cast<const volatile uint32_t*>(address);
  return true;
}

bool functionStart(void*, uint32_t pc, uint32_t* start) {
  // Only the start is wanted; the name is cut to fit these few bytes.
  char name[8];
  return imageFunctionAt(pc, start, name, sizeof name);
}

bool outermost(void*, uint32_t start) {
  return start == addressOf(reinterpret_cast<const void*>(&iop::_start)) ||
         start == addressOf(reinterpret_cast<const void*>(&iop::main));
}

void putHex(Text* text, uint32_t value) { textPutHex(text, value, 8); }

// " (symbol)" when the address has one.
void putSymbol(Text* text, uint32_t address) {
  char symbol[160];
  imageSymbolFor(address, symbol, sizeof symbol);
  if (symbol[0] == '\0') return;
  textPut(text, " (");
  textPut(text, symbol);
  textPut(text, ")");
}

// Any signal but these two is called an undefined instruction, so a new kind of fault needs its
// own case here and in sayFirstLine.
const char* kindOf(int32_t signal) {
  return signal == os::SIGSEGV  ? "segmentation fault"
         : signal == os::SIGBUS ? "bus error"
                                : "undefined instruction";
}

void sayFirstLine(int32_t signal, const os::SignalInfo* info,
                  const os::MachineContext& m) {
  char buffer[400];
  Text text = textOver(buffer, sizeof buffer);
  textPut(&text, "the program faulted: ");
  // The two branches with an address open a parenthesis that their last piece closes, also when
  // info is null or its code is another one. A null info shows address 0.
  if (signal == os::SIGSEGV) {
    textPut(&text, "a segmentation fault (SIGSEGV: address ");
    putHex(&text, info != nullptr ? info->address : 0);
    textPut(&text, info != nullptr && info->code == SEGV_ACCERR
                       ? " may not be accessed so)"
                   : info != nullptr && info->code == SEGV_MAPERR
                       ? " is not mapped)"
                       : ")");
  } else if (signal == os::SIGBUS) {
    textPut(&text, "a bus error (SIGBUS: address ");
    putHex(&text, info != nullptr ? info->address : 0);
    textPut(&text, info != nullptr && info->code == BUS_ADRALN
                       ? " is not aligned)"
                       : ")");
  } else {
    textPut(&text, "an undefined instruction (SIGILL)");
  }
  textPut(&text, " at pc ");
  putHex(&text, m.pc);
  putSymbol(&text, m.pc);
  textPut(&text, "; the runner stopped it");
  runnerSay(buffer);
}

void sayRegisters(const os::MachineContext& m) {
  char buffer[400];
  Text text = textOver(buffer, sizeof buffer);
  textPut(&text, "registers:");
  for (uint32_t i = 0; i < 13; ++i) {
    textPut(&text, " r");
    textPutDecimal(&text, i);
    textPut(&text, " ");
    putHex(&text, m.r[i]);
  }
  runnerSay(buffer);
  text = textOver(buffer, sizeof buffer);
  textPut(&text, "sp ");
  putHex(&text, m.sp);
  textPut(&text, " lr ");
  putHex(&text, m.lr);
  // Bit 0 of a return address marks Thumb code and is no part of the address, so it is cleared for
  // the lookup; the register itself is printed as it was.
  putSymbol(&text, m.lr & ~1u);
  textPut(&text, " pc ");
  putHex(&text, m.pc);
  putSymbol(&text, m.pc);
  textPut(&text, " cpsr ");
  putHex(&text, m.cpsr);
  runnerSay(buffer);
}

void sayBacktrace(const os::MachineContext& m) {
  // Static, so the 192 bytes (24 frames of 8) stay off the stack; a second walk overwrites the
  // first.
  static ArmFrame frames[MAX_FRAMES];
  const ArmUnwindSource source = {readWord, functionStart, outermost, nullptr};
  const uint32_t count = armUnwind(
      source, m.pc, m.sp, m.lr, (m.cpsr & CPSR_THUMB) != 0, frames, MAX_FRAMES);
  for (uint32_t i = 0; i < count; ++i) {
    char buffer[240];
    Text text = textOver(buffer, sizeof buffer);
    textPut(&text, "backtrace: #");
    textPutDecimal(&text, i);
    textPut(&text, " ");
    putHex(&text, frames[i].pc);
    // When a call is its function's last instruction, the return address is already past that
    // function. The offset shown is thus the call's: for a return address of 0x02000014 in a
    // function at 0x02000000, the line shows that address with +0x10.
    char symbol[160];
    // A return address is named by its call, the instruction before it.
    imageSymbolFor(i == 0 ? frames[i].pc : frames[i].pc - 4, symbol,
                   sizeof symbol);
    // armUnwind records a caller before it looks up its function, so the last frame may have no
    // symbol and then shows its address alone.
    if (symbol[0] != '\0') {
      textPut(&text, " ");
      textPut(&text, symbol);
    }
    runnerSay(buffer);
  }
}

}  // namespace

void sayProgramFault(const ProgramFault& fault) {
  sayFirstLine(fault.signal, fault.info, *fault.machine);
  sayRegisters(*fault.machine);
  sayBacktrace(*fault.machine);
}

void summariseProgramFault(const ProgramFault& fault, FaultSummary* summary) {
  summary->kind = kindOf(fault.signal);
  imageSymbolFor(fault.machine->pc, summary->pcSymbol,
                 sizeof summary->pcSymbol);
}

}  // namespace standin::emu
