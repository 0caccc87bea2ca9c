// Host start-up. The stand-in has already put this thread on _initStack (its
// stack is the array, _initStackSize bytes), which is the first step of the
// target's _start; what is left is the priority call and the jump to main.
#include "kernel/kernel.h"
#include "libc/crt0.h"

namespace iop {

void _start() {
  KRN_SetThreadPriority(0, static_cast<int32_t>(_initPriority));
  main(0);
}

}  // namespace iop
