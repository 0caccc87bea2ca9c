#include "libc/stdlib.h"

#include "libc/platform.h"
#include "libc/stdio.h"

namespace iop {

void exit(int status) {
  printf("exit(%d) called\n", status);
  __exitEntered(status);
  // An empty endless loop may be assumed to terminate and be removed; each
  // turn holds a volatile asm with a memory clobber, which the compiler must
  // keep.
  for (;;) {
    __exitSpinStep(status);
  }
}

}  // namespace iop
