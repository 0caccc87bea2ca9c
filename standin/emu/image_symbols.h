// The image's own functions by address, from its ELF symbol table
// (/proc/self/exe, which QEMU's user mode maps to the guest image), their
// names demangled as far as namespaces and names go: "iop::main". Read
// from the file at each question: only the runner's reports of a program
// that went wrong ask.
#ifndef STANDIN_EMU_IMAGE_SYMBOLS_H
#define STANDIN_EMU_IMAGE_SYMBOLS_H

#include <stddef.h>
#include <stdint.h>

namespace standin::emu {

// The function that holds `pc`: its start, and its name in `name` (size
// bytes, NUL-ended, cut if long). False when no function holds it.
bool imageFunctionAt(uint32_t pc, uint32_t* start, char* name, size_t size);

// "name+0xOFFSET" (or "name" at the function's start) for `pc` into out;
// empty when no function holds it.
void imageSymbolFor(uint32_t pc, char* out, size_t size);

}  // namespace standin::emu

#endif
