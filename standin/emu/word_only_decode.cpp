/*
 * Turns one ARM or Thumb instruction, with the register values it runs on, into a description of
 * the store it makes, without touching the memory it addresses. The two entry functions clear the
 * result, pick the encoding class from the high bits and fill the result in through helpers or in
 * place; the ARM forms with an offset share `indexed` for the address and write-back arithmetic.
 * The return value says only that the instruction is a store. Whether it can be carried out is
 * read from wordStore, aligned and count, and `values` is meaningful only when wordStore is set.
 */
#include "standin/emu/word_only_decode.h"

namespace standin::emu {
namespace {

// Indexed by an instruction's top four bits. Entry 14, the unconditional case, is empty; there is
// no entry 15, so decodeStore has to turn that value away before a mnemonic is built.
constexpr const char* CONDITIONS[15] = {"eq", "ne", "cs", "cc", "mi",
                                        "pl", "vs", "vc", "hi", "ls",
                                        "ge", "lt", "gt", "le", ""};

constexpr uint32_t CPSR_CARRY = 1u << 29;

uint32_t bits(uint32_t word, uint32_t high, uint32_t low) {
  // Shifting 2u by high - low avoids a shift by 32: for bits 31 to 0 the shift wraps to 0, and 0 -
  // 1 is all ones. Bits 11 to 8 give (2 << 3) - 1 = 15.
  return (word >> low) & ((2u << (high - low)) - 1);
}

bool bit(uint32_t word, uint32_t n) { return ((word >> n) & 1) != 0; }

// A register as the instruction reads it: pc is 8 ahead.
uint32_t readRegister(const uint32_t registers[16], uint32_t n) {
  return n == 15 ? registers[15] + 8 : registers[n];
}

void setMnemonic(DecodedStore* out, const char* base, const char* suffix,
                 uint32_t condition) {
  size_t n = 0;
  const char* const parts[] = {base, suffix, CONDITIONS[condition]};
  for (const char* part : parts) {
    for (const char* c = part; *c != '\0' && n + 1 < sizeof out->mnemonic;) {
      out->mnemonic[n++] = *c++;
    }
  }
  out->mnemonic[n] = '\0';
}

// The shifted register offset of a single word or byte transfer.
uint32_t shiftedRegister(uint32_t instruction, const uint32_t registers[16],
                         uint32_t cpsr) {
  const uint32_t value = readRegister(registers, bits(instruction, 3, 0));
  const uint32_t amount = bits(instruction, 11, 7);
  switch (bits(instruction, 6, 5)) {
    case 0:  // LSL
      return value << amount;
    case 1:  // LSR: #0 means #32
      return amount == 0 ? 0 : value >> amount;
    case 2:  // ASR: #0 means #32
      return amount == 0
                 ? ((value & 0x80000000u) != 0 ? 0xFFFFFFFFu : 0)
                 : static_cast<uint32_t>(static_cast<int32_t>(value) >> amount);
    default:  // ROR; #0 is RRX
      if (amount == 0) {
        // The carry enters at the top: value 3 with the carry set gives 0x80000001.
        return (value >> 1) | ((cpsr & CPSR_CARRY) != 0 ? 0x80000000u : 0);
      }
      // The amount is 1 to 31 here, so neither shift reaches 32, which C++ leaves undefined.
      return (value >> amount) | (value << (32 - amount));
  }
}

// Pre- or post-indexed addressing with the offset `offset`: the address
// written and the base's written-back value.
void indexed(uint32_t instruction, const uint32_t registers[16],
             uint32_t offset, DecodedStore* out) {
  const bool pre = bit(instruction, 24);
  const bool up = bit(instruction, 23);
  const bool write = bit(instruction, 21);
  const uint32_t rn = bits(instruction, 19, 16);
  const uint32_t base = readRegister(registers, rn);
  // The moved value is the new base in both forms; only the address differs. With base 0x1000 and
  // offset 4 downwards, the pre-indexed form writes at 0xFFC and the post-indexed one at 0x1000,
  // and newBase is 0xFFC for both.
  const uint32_t moved = up ? base + offset : base - offset;
  out->address = pre ? moved : base;
  out->writeback = !pre || write;
  out->baseRegister = rn;
  out->newBase = moved;
}

bool singleTransfer(uint32_t instruction, const uint32_t registers[16],
                    uint32_t cpsr, DecodedStore* out) {
  const bool registerOffset = bit(instruction, 25);
  if (registerOffset && bit(instruction, 4)) return false;  // undefined
  if (bit(instruction, 20)) return false;                   // a load
  const bool byte = bit(instruction, 22);
  // With bit 24 clear the base is written back in any case, so bit 21 is free to mark the
  // user-mode forms, strt and strbt.
  const bool user = !bit(instruction, 24) && bit(instruction, 21);
  const uint32_t offset = registerOffset
                              ? shiftedRegister(instruction, registers, cpsr)
                              : bits(instruction, 11, 0);
  indexed(instruction, registers, offset, out);
  setMnemonic(out, byte ? "strb" : "str", user ? "t" : "",
              bits(instruction, 31, 28));
  out->width = byte ? 1 : 4;
  out->count = 1;
  out->aligned = byte || out->address % 4 == 0;
  out->wordStore = !byte;
  out->values[0] = readRegister(registers, bits(instruction, 15, 12));
  return true;
}

// strh and strd (ldrd shares the store's L bit and is a load).
bool extraTransfer(uint32_t instruction, const uint32_t registers[16],
                   DecodedStore* out) {
  if (bit(instruction, 20)) return false;  // ldrh, ldrsb, ldrsh
  const uint32_t kind = bits(instruction, 6, 5);
  if (kind == 2) return false;  // ldrd
  // The immediate is split in two: bits 11 to 8 are its high half and bits 3 to 0 its low half, so
  // 1 and 4 make 0x14. With bit 22 clear the low four bits name a register instead.
  const uint32_t offset =
      bit(instruction, 22)
          ? (bits(instruction, 11, 8) << 4) | bits(instruction, 3, 0)
          : readRegister(registers, bits(instruction, 3, 0));
  indexed(instruction, registers, offset, out);
  const bool doubleword = kind == 3;
  setMnemonic(out, doubleword ? "strd" : "strh", "", bits(instruction, 31, 28));
  out->width = doubleword ? 8 : 2;
  out->count = 1;
  out->aligned = out->address % out->width == 0;
  out->wordStore = false;
  return true;
}

bool swap(uint32_t instruction, const uint32_t registers[16],
          DecodedStore* out) {
  const bool byte = bit(instruction, 22);
  setMnemonic(out, byte ? "swpb" : "swp", "", bits(instruction, 31, 28));
  out->address = readRegister(registers, bits(instruction, 19, 16));
  out->width = byte ? 1 : 4;
  out->count = 1;
  out->aligned = byte || out->address % 4 == 0;
  out->wordStore = false;  // a read and a write, locked together
  return true;
}

bool blockTransfer(uint32_t instruction, const uint32_t registers[16],
                   DecodedStore* out) {
  if (bit(instruction, 20)) return false;  // ldm
  constexpr const char* MODES[4] = {"da", "ia", "db", "ib"};
  const bool pre = bit(instruction, 24);
  const bool up = bit(instruction, 23);
  const uint32_t rn = bits(instruction, 19, 16);
  const uint32_t list = bits(instruction, 15, 0);
  uint32_t count = 0;
  // The lowest-numbered register goes to the lowest address in all four modes, so one upward walk
  // puts the values in address order.
  for (uint32_t r = 0; r < 16; ++r) {
    if (bit(list, r)) out->values[count++] = readRegister(registers, r);
  }
  const uint32_t base = readRegister(registers, rn);
  const uint32_t span = 4 * count;
  // The address is the lowest byte of the block whichever way it grows. With base 0x1000 and three
  // registers, ia starts at 0x1000, ib at 0x1004, db at 0xFF4 and da at 0xFF8; newBase is 0x100C
  // going up and 0xFF4 going down.
  if (up) {
    out->address = pre ? base + 4 : base;
  } else {
    out->address = pre ? base - span : base - span + 4;
  }
  // Bit 24 (before) is the high bit of the index and bit 23 (up) the low one, so 2 means before
  // and down, db.
  setMnemonic(out, "stm", MODES[bits(instruction, 24, 23)],
              bits(instruction, 31, 28));
  out->width = 4;
  out->count = count;
  out->aligned = out->address % 4 == 0;
  out->wordStore = count > 0;  // an empty list is unpredictable
  out->writeback = bit(instruction, 21);
  out->baseRegister = rn;
  out->newBase = up ? base + span : base - span;
  return true;
}

bool coprocessorStore(uint32_t instruction, const uint32_t registers[16],
                      DecodedStore* out) {
  if (bit(instruction, 20)) return false;            // ldc, mrrc
  if (bits(instruction, 24, 21) == 2) return false;  // mcrr
  indexed(instruction, registers, bits(instruction, 7, 0) * 4, out);
  // `indexed` takes a clear bit 24 as post-indexed and asks for write-back, which the unindexed
  // form does not do.
  if (!bit(instruction, 24) && !bit(instruction, 21)) {  // unindexed
    out->address = readRegister(registers, bits(instruction, 19, 16));
    out->writeback = false;
  }
  setMnemonic(out, "stc", "", bits(instruction, 31, 28));
  out->width = 4;
  out->count = 0;
  out->aligned = out->address % 4 == 0;
  out->wordStore = false;
  return true;
}

// A Thumb store of one access at `address`.
bool thumbSingle(const char* mnemonic, uint32_t address, uint32_t width,
                 uint32_t value, DecodedStore* out) {
  setMnemonic(out, mnemonic, "", 14);
  out->address = address;
  out->width = width;
  out->count = 1;
  out->aligned = address % width == 0;
  out->wordStore = width == 4;
  out->values[0] = value;
  return true;
}

}  // namespace

bool decodeThumbStore(uint16_t instruction, const uint32_t registers[16],
                      DecodedStore* out) {
  *out = DecodedStore{};
  const uint32_t rd = bits(instruction, 2, 0);
  const uint32_t rn = bits(instruction, 5, 3);
  // Three-bit fields reach only r0 to r7, so the rule for reading pc is not needed here.
  const uint32_t value = registers[rd];
  const uint32_t base = registers[rn];
  const uint32_t immediate = bits(instruction, 10, 6);
  // Register-offset forms are told apart by the top seven bits and the next group by the top five,
  // hence two switches; what matches neither goes on to the push test.
  switch (instruction >> 9) {
    case 0x28:  // 0101 000: str rd, [rn, rm]
      return thumbSingle("str", base + registers[bits(instruction, 8, 6)], 4,
                         value, out);
    case 0x29:  // 0101 001: strh
      return thumbSingle("strh", base + registers[bits(instruction, 8, 6)], 2,
                         value, out);
    case 0x2A:  // 0101 010: strb
      return thumbSingle("strb", base + registers[bits(instruction, 8, 6)], 1,
                         value, out);
    default:
      break;
  }
  // The immediate counts units of the access width: a field of 3 is an offset of 12 for str, 6 for
  // strh and 3 for strb.
  switch (instruction >> 11) {
    case 0x0C:  // 0110 0: str rd, [rn, #imm5 * 4]
      return thumbSingle("str", base + immediate * 4, 4, value, out);
    case 0x0E:  // 0111 0: strb rd, [rn, #imm5]
      return thumbSingle("strb", base + immediate, 1, value, out);
    case 0x10:  // 1000 0: strh rd, [rn, #imm5 * 2]
      return thumbSingle("strh", base + immediate * 2, 2, value, out);
    case 0x12:  // 1001 0: str rd, [sp, #imm8 * 4]
      return thumbSingle("str", registers[13] + bits(instruction, 7, 0) * 4, 4,
                         registers[bits(instruction, 10, 8)], out);
    case 0x18: {  // 1100 0: stmia rn!, {list}
      const uint32_t list = bits(instruction, 7, 0);
      const uint32_t n = bits(instruction, 10, 8);
      uint32_t count = 0;
      for (uint32_t r = 0; r < 8; ++r) {
        if (bit(list, r)) out->values[count++] = registers[r];
      }
      setMnemonic(out, "stmia", "", 14);
      out->address = registers[n];
      out->newBase = registers[n] + 4 * count;
      out->baseRegister = n;
      out->writeback = true;
      out->width = 4;
      out->count = count;
      out->aligned = out->address % 4 == 0;
      out->wordStore = count > 0;
      return true;
    }
    default:
      break;
  }
  if ((instruction & 0xFE00) == 0xB400) {  // push {list[, lr]}
    uint32_t count = 0;
    for (uint32_t r = 0; r < 8; ++r) {
      if (bit(instruction, r)) out->values[count++] = registers[r];
    }
    // lr goes last because it has the highest register number and so the highest address. With sp
    // at 0x2000, push {r4, lr} writes r4 at 0x1FF8 and lr at 0x1FFC, and sp becomes 0x1FF8.
    if (bit(instruction, 8)) out->values[count++] = registers[14];
    setMnemonic(out, "push", "", 14);
    out->address = registers[13] - 4 * count;
    out->newBase = out->address;
    out->baseRegister = 13;
    out->writeback = true;
    out->width = 4;
    out->count = count;
    out->aligned = out->address % 4 == 0;
    out->wordStore = count > 0;
    return true;
  }
  return false;
}

bool decodeStore(uint32_t instruction, const uint32_t registers[16],
                 uint32_t cpsr, DecodedStore* out) {
  *out = DecodedStore{};
  if (bits(instruction, 31, 28) == 0xF) return false;  // unconditional space
  switch (bits(instruction, 27, 25)) {
    case 0:
      // Bits 7 and 4 both set mark the extra transfers, except that bits 6 and 5 at zero mean a
      // multiply or a swap, so swaps need their own test. Its mask leaves out bit 22, which lets
      // swpb match as well.
      if ((instruction & 0x0FB00FF0) == 0x01000090) {
        return swap(instruction, registers, out);
      }
      if ((instruction & 0x90) == 0x90 && bits(instruction, 6, 5) != 0) {
        return extraTransfer(instruction, registers, out);
      }
      return false;
    case 2:
    case 3:
      return singleTransfer(instruction, registers, cpsr, out);
    case 4:
      return blockTransfer(instruction, registers, out);
    case 6:
      return coprocessorStore(instruction, registers, out);
    default:
      return false;
  }
}

}  // namespace standin::emu
