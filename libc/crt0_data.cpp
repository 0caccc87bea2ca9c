// The start-up data, shared by the target's assembly _start and the host's.
#include "libc/crt0.h"

namespace iop {

alignas(16) uint8_t _initStack[0x20000];
const uint32_t _initStackSize = 0x20000;
const uint32_t _initPriority = 11;

}  // namespace iop
