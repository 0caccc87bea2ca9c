/*
 * Builds the text of a fault report in the caller's FaultReport, and says it in a separate step.
 * describeProgramFault copies the registers out of the interrupted context, then fills the lines
 * in order: cause, general registers, stack pointers with pc and flags, and last the backtrace.
 * Each line is claimed by raising lineCount and written through Line, which cuts whatever does not
 * fit. putBacktrace first collects the frames through onFrame and only then names them, using the
 * symbol table that describeProgramFault opened for the length of the call. The walk's storage is
 * static, so only one report can be made at a time.
 */
#include "standin/host/fault_report.h"

#include <unwind.h>

#include <cstdio>
#include <cstring>

#include "standin/core/session/runner.h"
#include "standin/host/exe_symbols.h"

namespace standin::host {
namespace {

constexpr size_t MAX_FRAMES = 24;

// One line of the block, written into a fixed buffer.
class Line {
 public:
  // The buffer must have LINE_BYTES bytes and outlive the Line, which only points to it.
  explicit Line(char* buffer) : buffer_(buffer) { buffer_[0] = '\0'; }

  Line& put(const char* s) {
    const size_t n = std::strlen(s);
    // length_ never passes LINE_BYTES - 1, so the subtraction cannot wrap and the NUL always has a
    // place. At length 500 there is room for 11 more characters, and the rest of a longer string
    // is dropped.
    const size_t room = FaultReport::LINE_BYTES - 1 - length_;
    const size_t taken = n < room ? n : room;
    std::memcpy(buffer_ + length_, s, taken);
    length_ += taken;
    buffer_[length_] = '\0';
    return *this;
  }

  Line& hex(uint64_t value) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "0x%016llx",
                  static_cast<unsigned long long>(value));
    return put(digits);
  }

  // " (function+0xOFFSET)" when a function holds `address`.
  Line& symbolOf(const ExeSymbols& symbols, uintptr_t address) {
    char symbol[256];
    symbols.symbolFor(address, address, symbol, sizeof symbol);
    if (symbol[0] == '\0') return *this;
    return put(" (").put(symbol).put(")");
  }

 private:
  char* buffer_;
  size_t length_ = 0;
};

// The interrupted registers of the machine's.
struct Registers {
  uintptr_t pc;
  // The general registers' names and values, then the line with the stack
  // and frame pointers, pc and the flags.
  struct Named {
    const char* name;
    uint64_t value;
  };
  Named general[31];
  size_t generalCount;
  Named stack[2];
  size_t stackCount;
  const char* pcName;
  Named flags;
};

// The order of the entries here is the order in which they are printed. The counts start at zero
// because the whole structure is value-initialised.
Registers registersOf(const ucontext_t& context) {
  Registers r{};
#if defined(__x86_64__)
  const greg_t* g = context.uc_mcontext.gregs;
  auto value = [g](int index) { return static_cast<uint64_t>(g[index]); };
  const Registers::Named general[] = {
      {"rax", value(REG_RAX)}, {"rbx", value(REG_RBX)}, {"rcx", value(REG_RCX)},
      {"rdx", value(REG_RDX)}, {"rsi", value(REG_RSI)}, {"rdi", value(REG_RDI)},
      {"r8", value(REG_R8)},   {"r9", value(REG_R9)},   {"r10", value(REG_R10)},
      {"r11", value(REG_R11)}, {"r12", value(REG_R12)}, {"r13", value(REG_R13)},
      {"r14", value(REG_R14)}, {"r15", value(REG_R15)}};
  for (const Registers::Named& named : general) {
    r.general[r.generalCount++] = named;
  }
  r.stack[r.stackCount++] = {"rsp", value(REG_RSP)};
  r.stack[r.stackCount++] = {"rbp", value(REG_RBP)};
  r.pc = static_cast<uintptr_t>(value(REG_RIP));
  r.pcName = "rip";
  r.flags = {"eflags", value(REG_EFL)};
#else
  (void)context;
  r.pcName = "pc";
  r.flags = {"flags", 0};
#endif
  return r;
}

// Whatever is not one of the three named signals counts as an arithmetic fault, so this must only
// be given the four signals that onFault is installed for; putCause falls through in the same way.
const char* kindOf(int signal) {
  return signal == SIGSEGV  ? "segmentation fault"
         : signal == SIGBUS ? "bus error"
         : signal == SIGILL ? "undefined instruction"
                            : "arithmetic fault";
}

// "a segmentation fault (SIGSEGV: address 0x... is not mapped)" and the
// like: the signal and its cause.
void putCause(Line& line, int signal, const siginfo_t& info,
              const ProgramBounds& bounds) {
  const auto address = reinterpret_cast<uintptr_t>(info.si_addr);
  if (signal == SIGSEGV) {
    line.put("a segmentation fault (SIGSEGV: ");
    // For a general protection fault, such as the use of a non-canonical address, the processor
    // supplies no faulting address, so none is printed.
    if (info.si_code == SI_KERNEL) {
      line.put("a general protection fault)");
      return;
    }
    line.put("address ").hex(address);
    // Tested before si_code, because a store into the read-only guard page would otherwise be
    // reported as a plain access error. When no guard could be set, both bounds are zero and no
    // address matches.
    const bool inGuard =
        address >= bounds.guardStart && address < bounds.guardEnd;
    line.put(inGuard                       ? " is below the program's stack, "
                                             "which overflowed)"
             : info.si_code == SEGV_ACCERR ? " may not be accessed so)"
             : info.si_code == SEGV_MAPERR ? " is not mapped)"
                                           : ")");
  } else if (signal == SIGBUS) {
    line.put("a bus error (SIGBUS: address ").hex(address);
    line.put(info.si_code == BUS_ADRALN   ? " is not aligned)"
             : info.si_code == BUS_ADRERR ? " does not exist)"
                                          : ")");
  } else if (signal == SIGILL) {
    line.put("an undefined instruction (SIGILL)");
  } else {
    line.put(info.si_code == FPE_INTDIV
                 ? "an arithmetic fault (SIGFPE: an integer division by zero)"
             : info.si_code == FPE_INTOVF
                 ? "an arithmetic fault (SIGFPE: an integer overflow)"
                 : "an arithmetic fault (SIGFPE)");
  }
}

// The unwinder's frames from the faulting instruction on: the handler's
// own frames and the signal's come first and are passed over. Each frame's
// function start is the unwind tables', so that the walk ends in its place
// in a runner stripped of its symbols too.
struct Walk {
  uintptr_t faultPc;
  bool reached;
  uintptr_t pcs[MAX_FRAMES];
  uintptr_t starts[MAX_FRAMES];
  size_t count;
};

_Unwind_Reason_Code onFrame(_Unwind_Context* context, void* argument) {
  Walk& walk = *static_cast<Walk*>(argument);
  int beforeInstruction = 0;
  // beforeInstruction is set when the pc is that of an interrupted instruction and not a return
  // address. Requiring it as well as the matching pc keeps an ordinary frame from being taken for
  // the faulting one.
  const uintptr_t pc = _Unwind_GetIPInfo(context, &beforeInstruction);
  if (!walk.reached) {
    // The interrupted frame is the one after the signal's, whose pc is the
    // faulting instruction itself.
    if (pc != walk.faultPc || beforeInstruction == 0) return _URC_NO_REASON;
    walk.reached = true;
  }
  if (pc == 0) return _URC_END_OF_STACK;
  walk.pcs[walk.count] = pc;
  walk.starts[walk.count++] = _Unwind_GetRegionStart(context);
  // Any result other than _URC_NO_REASON stops the unwinder, so count never goes past the end of
  // the two arrays.
  return walk.count == MAX_FRAMES ? _URC_END_OF_STACK : _URC_NO_REASON;
}

bool isOutermost(const ProgramBounds& bounds, uintptr_t start) {
  return start == bounds.outermost[0] || start == bounds.outermost[1];
}

void putBacktrace(FaultReport* report, const ExeSymbols& symbols,
                  const ProgramBounds& bounds, uintptr_t pc) {
  static Walk walk;
  walk = Walk{pc, false, {}, {}, 0};
  _Unwind_Backtrace(onFrame, &walk);
  // If the unwinder never came to the faulting instruction, the pc from the signal context still
  // gives a frame #0. Its start of 0 marks it as unknown, so it matches neither main nor _start.
  if (!walk.reached) {
    walk.pcs[0] = pc;
    walk.starts[0] = 0;
    walk.count = 1;
  }
  for (size_t i = 0; i < walk.count; ++i) {
    // The lines before the backtrace number at most three and the frames at most 24, so a report
    // that starts empty uses 27 of its 32 lines; the test matters if either limit changes.
    if (report->lineCount == FaultReport::MAX_LINES) return;
    // The two ends differ: the runner's entry function is left out, so the walk stops before
    // writing it, while main or _start is written and the walk stops after it. Frame #0 is exempt,
    // so the faulting function is shown whatever it is.
    if (i > 0 && walk.starts[i] == bounds.threadStart) return;
    const uintptr_t at = walk.pcs[i];
    char symbol[256];
    // A return address is named by its call, the instruction before it.
    symbols.symbolFor(at, i == 0 ? at : at - 1, symbol, sizeof symbol);
    char number[24];
    std::snprintf(number, sizeof number, "#%zu ", i);
    Line line(report->lines[report->lineCount++]);
    line.put("backtrace: ").put(number).hex(at);
    if (symbol[0] != '\0') line.put(" ").put(symbol);
    if (isOutermost(bounds, walk.starts[i])) return;
  }
}

}  // namespace

void describeProgramFault(int signal, const siginfo_t& info,
                          const ucontext_t& context,
                          const ProgramBounds& bounds, FaultReport* report) {
  const ExeSymbols symbols;
  const Registers r = registersOf(context);
  // The report is reused storage, so the count must be reset before the first line is claimed.
  report->lineCount = 0;
  report->kind = kindOf(signal);
  symbols.symbolFor(r.pc, r.pc, report->pcSymbol, sizeof report->pcSymbol);

  Line first(report->lines[report->lineCount++]);
  first.put("the program faulted: ");
  putCause(first, signal, info, bounds);
  first.put(" at pc ").hex(r.pc).symbolOf(symbols, r.pc);
  first.put("; the runner stopped it");

  // Fourteen registers take 330 characters with the heading, well within a line of 512 bytes. The
  // line is left out when no general registers were gathered.
  if (r.generalCount != 0) {
    Line general(report->lines[report->lineCount++]);
    general.put("registers:");
    for (size_t i = 0; i < r.generalCount; ++i) {
      general.put(" ").put(r.general[i].name).put(" ").hex(r.general[i].value);
    }
  }
  Line stack(report->lines[report->lineCount++]);
  for (size_t i = 0; i < r.stackCount; ++i) {
    stack.put(r.stack[i].name).put(" ").hex(r.stack[i].value).put(" ");
  }
  stack.put(r.pcName).put(" ").hex(r.pc).symbolOf(symbols, r.pc);
  stack.put(" ").put(r.flags.name).put(" ").hex(r.flags.value);

  putBacktrace(report, symbols, bounds, r.pc);
}

// Kept apart from the making of the report because onFault hands it to sessionFault as a callback,
// which leaves the moment of printing to the session.
void sayFaultReport(const FaultReport& report) {
  for (size_t i = 0; i < report.lineCount; ++i) runnerSay(report.lines[i]);
}

}  // namespace standin::host
