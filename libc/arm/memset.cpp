// memset, for the compiler: it may turn the zero-initialisation or
// assignment of a large aggregate into a call of memset, and without libgcc
// or a C library the runtime has to supply one. The program itself never
// calls it, and the runtime's public copy helpers are in libc/string.h.
//
// The compiler only uses it on the program's own objects (stack and static
// data, above the word-only region), so it stores plain bytes.
#include "libc/arm/helpers.h"

namespace iop {

void* memset(void* dst, int value, size_t n) {
  unsigned char* out = static_cast<unsigned char*>(dst);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(value);
  return dst;
}

}  // namespace iop
