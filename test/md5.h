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

}  // namespace iop

#endif
