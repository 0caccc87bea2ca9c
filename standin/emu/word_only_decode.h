// The stores of the ARM instruction set (ARM state, ARMv5TE), decoded far
// enough to tell what an instruction that faulted on a store would write:
// where, how wide, and, for a store of whole words, which words and what
// becomes of the base register. Freestanding and pure, so that the host's
// tests check it against the assembler's encodings.
#ifndef STANDIN_EMU_WORD_ONLY_DECODE_H
#define STANDIN_EMU_WORD_ONLY_DECODE_H

#include <stddef.h>
#include <stdint.h>

namespace standin::emu {

// Memory at addresses up to and including this one takes only aligned
// 32-bit stores.
inline constexpr uint32_t WORD_ONLY_LIMIT = 0x017FFFFF;

inline constexpr uint32_t STORE_MAX_WORDS = 16;

struct DecodedStore {
  // The mnemonic with its condition, as the assembler writes it: "strb",
  // "strhne", "stmdb", "swpb", "strt".
  char mnemonic[12];
  uint32_t address;  // the lowest byte written
  uint32_t width;    // bytes per access: 1 (strb, swpb), 2 (strh), 4, 8 (strd)
  uint32_t count;    // accesses: 1, or the registers of an stm
  // A store of whole aligned words (str, stm) that a handler may carry out
  // as the processor would: `values` in ascending address order, and the
  // base register's new value when the instruction writes it back.
  bool wordStore;
  bool aligned;  // address % 4 == 0 (for strh: % 2; strd: % 8)
  uint32_t values[STORE_MAX_WORDS];
  bool writeback;
  uint32_t baseRegister;
  uint32_t newBase;
};

// Decodes `instruction`, executed at registers[15] with r0-r14 in
// registers[0..14] and the flags in `cpsr` (the carry, for an RRX offset).
// A register read as pc is the instruction's address + 8. False when the
// instruction is no store (a load, a data-processing instruction, a
// coprocessor transfer to registers, an unconditional-space instruction).
// A coprocessor store (stc) is a store the decoder cannot size: width 4,
// count 0, never a word store.
bool decodeStore(uint32_t instruction, const uint32_t registers[16],
                 uint32_t cpsr, DecodedStore* out);

// The same for a 16-bit Thumb instruction executed at registers[15] (as on
// ARMv5TE: str, strh, strb with a register or immediate offset, str
// relative to sp, push, stmia). Thumb stores have no condition.
bool decodeThumbStore(uint16_t instruction, const uint32_t registers[16],
                      DecodedStore* out);

// True when the instruction is a store that a handler may carry out in the
// word-only region: whole words, aligned, all of them below the limit or
// not (the caller decides about the rest).
inline bool storeAllowedInWordOnlyRegion(const DecodedStore& store) {
  return store.wordStore && store.aligned && store.count > 0;
}

}  // namespace standin::emu

#endif
