// Streaming MD5 (RFC 1321). The caller owns the state; the digest is the
// same on either byte order.
#ifndef IOP_TEST_MD5_H
#define IOP_TEST_MD5_H

#include "test/arm_stdint.h"

namespace iop {

struct Md5State {
  u32 bitCount[2];  // message bits so far, low word first
  u32 chain[4];     // chaining words A, B, C, D
  u8 pending[64];   // bytes of the block not yet complete
};

void md5_init(Md5State* state);
// An nbytes of 0 or less changes nothing.
void md5_append(Md5State* state, const u8* data, s32 nbytes);
void md5_finish(Md5State* state, u8 digest[16]);

// Message word of a block: four bytes, the first the least significant,
// put together with shifts, so the same on either byte order. The empty
// asm statements fix the order of the three ORs: left free, GCC for the
// ARM target starts from two shifted bytes (one more instruction per word)
// or takes the first two for a halfword to byte-swap.
inline __attribute__((always_inline)) u32 md5_word_from_bytes(const u8* bytes) {
  u32 word = bytes[0];
  __asm__("" : "+r"(word));
  word |= u32{bytes[1]} << 8;
  __asm__("" : "+r"(word));
  word |= u32{bytes[2]} << 16;
  __asm__("" : "+r"(word));
  word |= u32{bytes[3]} << 24;
  return word;
}

#if !defined(IOP_TARGET)
// md5_append and md5_finish as the big-endian processor runs them, every
// block's message words put together by md5_word_from_bytes whatever the
// host's byte order: the host tests check that path with these.
void md5_append_from_bytes(Md5State* state, const u8* data, s32 nbytes);
void md5_finish_from_bytes(Md5State* state, u8 digest[16]);
#endif

}  // namespace iop

#endif
