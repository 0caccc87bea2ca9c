#include "libc/stdlib.h"

#include "libc/platform.h"
#include "libc/stdio.h"

namespace iop {

void exit(int status) {
  printf("exit(%d) called\n", status);
  __exitEntered(status);
  // An empty endless loop may be assumed to terminate and be removed; the
  // volatile asm with a memory clobber is a side effect the compiler must
  // keep on every pass.
  for (;;) {
    __asm__ volatile("" ::: "memory");
  }
}

}  // namespace iop
