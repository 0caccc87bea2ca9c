// Host-only: where the runtime's semihosting requests and its exit go when
// the program runs on the build machine. Tests and the host runner install
// their own handlers; by default SYS_WRITE0 writes the string's bytes to
// standard output untranslated, every other request answers -1, and exit
// only spins.
#ifndef IOP_LIBC_HOST_HOOKS_H
#define IOP_LIBC_HOST_HOOKS_H

#include <stdint.h>

namespace iop::host {

// Receives every semihosting request: the operation number and its word.
// For SYS_WRITE0 the word is the address of the NUL-terminated chunk.
using SemihostingHandler = uintptr_t (*)(uint32_t operation, uintptr_t word);

// Called once when the program enters exit's endless loop, after the
// "exit(N) called" line has gone out.
using ExitHandler = void (*)(int status);

// Each returns the handler it replaces; nullptr restores the default.
SemihostingHandler setSemihostingHandler(SemihostingHandler handler);
ExitHandler setExitHandler(ExitHandler handler);

// The default handler, for handlers that want to pass requests on.
uintptr_t defaultSemihosting(uint32_t operation, uintptr_t word);

// Where the host build's semihosting stubs send each request: to the
// installed handler, or to the default one.
uintptr_t semihost(uint32_t operation, uintptr_t word);

}  // namespace iop::host

#endif
