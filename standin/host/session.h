// Inside the host layer: the way the host's KRN_ functions reach the core.
#ifndef STANDIN_HOST_SESSION_H
#define STANDIN_HOST_SESSION_H

#include <cstdint>

namespace standin::host {

// Runs one kernel operation through the core. When the operation ends the
// program's thread (KRN_DestroyThread, or a wait that can never end) and
// the caller is that thread, it does not return.
uintptr_t callKernel(uint32_t operation, const uintptr_t (&args)[8]);

}  // namespace standin::host

#endif
