// The word-only region under QEMU's user mode. Memory at addresses up to
// and including WORD_ONLY_LIMIT takes only aligned 32-bit stores; QEMU
// takes any store anywhere, so the pages of the region that an image maps
// are kept read-only and every store into them faults into the handler
// here. It decodes the faulting instruction (word_only_decode.h): a store
// of aligned whole words (str, stm) is carried out, with the base
// register's write-back, and the program resumes after it; any other store
// (strb, strh, strd, swp, swpb, stc, a misaligned str or stm) is refused:
// the handler builds one line naming the instruction, the pc and its
// symbol, the address and the width, and hands it to the image's
// `refused` function, which ends the run. Loads are never affected.
//
// Used by the emulator image's shim and by the checks image, both on the
// Linux system calls of standin/emu/linux.h.
#ifndef STANDIN_EMU_WORD_ONLY_H
#define STANDIN_EMU_WORD_ONLY_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/base/protocol.h"
#include "standin/emu/linux.h"
#include "standin/emu/word_only_decode.h"

namespace standin::emu {

// The region's pages that a drive-test run maps: all of them but the first
// 64 KiB, which stay unmapped so that a store through a null pointer is the
// segmentation fault it would be anywhere (Linux keeps that much unmapped
// too, vm.mmap_min_addr).
inline constexpr uint32_t WORD_ONLY_MAPPED_START = 0x10000;

struct WordOnlyHooks {
  // A refused store: `line` (no newline, no prefix) says what it was. It
  // ends the run; should it return, the process ends with
  // STATUS_WORD_ONLY_STORE.
  void (*refused)(const char* line);
  // A SIGSEGV that is not the word-only region's: the image's own handler
  // for program faults, with the signal's info and context (for a fault
  // inside a store the handler carried out, the context of the store).
  void (*otherFault)(int signal, void* info, void* context);
};

// Installs the SIGSEGV handler (on the signal stack, if the caller set one
// up; SIGILL and SIGPROF blocked while it runs). False if it could not.
bool wordOnlyInstall(const WordOnlyHooks* hooks);

// Makes [base, base + size) (page-aligned, below the limit) read-only and
// watched. It must be mapped already. 0 or a negated error.
int32_t wordOnlyProtect(uint32_t base, uint32_t size);

// Maps [base, base + size) (page-aligned, below the limit) as zeroed,
// read-only and watched memory. 0, a negated error, or -EEXIST when the
// address is taken.
int32_t wordOnlyMap(uint32_t base, uint32_t size);

// Stores the handler has carried out so far.
uint32_t wordOnlyStoresCarriedOut();

// The symbol of the image that holds `pc`, from the image's own ELF symbol
// table (/proc/self/exe, which QEMU maps to the guest image), demangled as
// far as namespaces and names go: "iop::main+0x1c". Empty when there is
// none.
void wordOnlySymbolFor(uint32_t pc, char* out, size_t size);

}  // namespace standin::emu

#endif
