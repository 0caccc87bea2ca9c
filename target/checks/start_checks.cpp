// _start on the big-endian processor (dvdstart.elf): entered by
// start_probe.S with known r0 and lr, it must move onto the end of
// _initStack, set the thread's priority to _initPriority through
// KRN_SetThreadPriority(0, 11), and then jump to main with r0 and lr as it
// was entered with and the stack pointer at the end of _initStack again.
#include "libc/crt0.h"
#include "target/checks/check.h"

namespace iop::checks {
namespace {

constexpr const char* GROUP = "start-up";
constexpr uint32_t ENTRY_R0 = 0x5EED0001u;
constexpr uint32_t ENTRY_LR = 0x5EED0002u;

int32_t priorityCalls = 0;

uintptr_t stackEnd() {
  return reinterpret_cast<uintptr_t>(_initStack) + _initStackSize;
}

}  // namespace

IOP_ENTRY int32_t priorityCalled(int32_t thread, int32_t priority,
                                 uintptr_t sp);
IOP_ENTRY [[noreturn]] void mainEntered(uint32_t r0, uintptr_t sp, uint32_t lr);

int32_t priorityCalled(int32_t thread, int32_t priority, uintptr_t sp) {
  ++priorityCalls;
  expect(thread == 0, GROUP, "the priority call names thread 0");
  expect(priority == 11 && static_cast<uint32_t>(priority) == _initPriority,
         GROUP, "the priority call passes _initPriority, 11");
  expect(sp > reinterpret_cast<uintptr_t>(_initStack) && sp <= stackEnd() &&
             sp % 8 == 0,
         GROUP, "the priority call runs on _initStack, 8-byte aligned");
  return 0;
}

void mainEntered(uint32_t r0, uintptr_t sp, uint32_t lr) {
  expect(priorityCalls == 1, GROUP, "the priority is set once, before main");
  expect(sp == stackEnd(), GROUP,
         "main's frame is the first on _initStack: sp at its end");
  expect(r0 == ENTRY_R0, GROUP, "main gets r0 as _start was entered");
  expect(lr == ENTRY_LR, GROUP,
         "main gets _start's return address: a jump, not a call");
  expect(_initStackSize == 0x20000, GROUP, "_initStackSize is 0x20000");
  finish();
}

}  // namespace iop::checks
