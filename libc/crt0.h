// Start-up symbols: the program's one stack and the priority it runs at.
#ifndef IOP_LIBC_CRT0_H
#define IOP_LIBC_CRT0_H

#include "libc/config.h"

namespace iop {

IOP_ENTRY_DATA uint8_t _initStack[];
IOP_ENTRY_DATA const uint32_t _initStackSize;
IOP_ENTRY_DATA const uint32_t _initPriority;

// The image's entry point: moves onto _initStack, sets the thread's
// priority to _initPriority and jumps to main. Never returns.
IOP_ENTRY [[noreturn]] void _start();

// What _start enters: the program's main, defined by the program, not by
// the runtime. It gets the argument _start was entered with and never
// returns (the program ends by destroying its own thread).
IOP_ENTRY [[noreturn]] void main(int entryArgument);

}  // namespace iop

#endif
