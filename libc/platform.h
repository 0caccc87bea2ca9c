// The one place where the runtime tells its platform something the target
// does not need to hear. On the target every hook is empty and costs nothing.
#ifndef IOP_LIBC_PLATFORM_H
#define IOP_LIBC_PLATFORM_H

#include "libc/config.h"

namespace iop {

#if defined(IOP_TARGET)
// On the target the program simply spins in exit until the system stops it.
inline void __exitEntered(int) {}

// One turn of exit's endless loop. The status is held in r0 while the
// program spins, where a debugger or the emulator's kernel can read it.
inline void __exitSpinStep(int status) {
  register int r0 asm("r0") = status;
  __asm__ volatile("" : : "r"(r0) : "memory");
}
#else
// One turn of exit's endless loop: a side effect the compiler must keep.
inline void __exitSpinStep(int) { __asm__ volatile("" ::: "memory"); }

// The host stand-in learns that the program has entered exit's endless loop,
// so that it can end the loop as the system would.
void __exitEntered(int status);
#endif

}  // namespace iop

#endif
