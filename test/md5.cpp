#include "test/md5.h"

#include "libc/string.h"

namespace iop {

// What md5_finish appends: always a prefix of this.
static const u8 pad[64] = {0x80};

// Byte-order probe: its lowest-addressed byte is 1 on a little-endian
// processor and 0 on a big-endian one.
static const u32 w = 1;

// A message word read in place from the caller's block.
typedef u32 __attribute__((may_alias)) Md5Word;

// The message words of the blocks md5_compress takes in turn. Each kind
// has: startBlock, before a block's first step; first(k), word k where
// round 1 needs it; [k], word k in the later rounds; startRound(r), before
// round r, 2 to 4; nextBlock, after a block's last step.
//
// On the little-endian host, startRound hides from the compiler that a
// round reads the words the round before read: it then reads each word
// from memory where the step needs it, instead of keeping all sixteen for
// the whole block in registers that the processor does not have (they went
// to the stack and back).

// Message words read where they lie: the block's own words on a
// little-endian processor.
struct WordsInPlace {
  const Md5Word* words;

  __attribute__((always_inline)) void startBlock() {}
  __attribute__((always_inline)) u32 first(unsigned k) const {
    return words[k];
  }
  __attribute__((always_inline)) u32 operator[](unsigned k) const {
    return words[k];
  }
  __attribute__((always_inline)) void startRound(unsigned) {
    __asm__("" : "+r"(words));
  }
  __attribute__((always_inline)) void nextBlock() { words += 16; }
};

// Message words of an unaligned block on a little-endian processor: each
// block copied first to the caller's aligned buffer, and read there. The
// compiler's inline copy (a few wide moves) does what memcpy does; memcpy's
// byte loop from a misaligned source would cost a few percent.
struct WordsCopied {
  const u8* block;
  u32* copy;
  const Md5Word* words;

  __attribute__((always_inline)) void startBlock() {
    __builtin_memcpy(copy, block, 64);
    words = copy;
  }
  __attribute__((always_inline)) u32 first(unsigned k) const {
    return words[k];
  }
  __attribute__((always_inline)) u32 operator[](unsigned k) const {
    return words[k];
  }
  __attribute__((always_inline)) void startRound(unsigned) {
    __asm__("" : "+r"(words));
  }
  __attribute__((always_inline)) void nextBlock() { block += 64; }
};

// Message words assembled from the block's bytes with shifts. Round 1 uses
// the words in order, so each word is assembled where that round first needs
// it, straight into a register, and kept in `words` for the other rounds,
// which read them there. The empty asm statement before round 2 says it may
// change `words`: left to see that the loads read what round 1 stored, GCC
// keeps each word of round 1 in a register for the later rounds, which it
// then has to spill and reload at once, an instruction a word.
struct WordsFromBytes {
  const u8* block;
  u32* words;

  __attribute__((always_inline)) void startBlock() {}
  __attribute__((always_inline)) u32 first(unsigned k) const {
    const u32 word = md5_word_from_bytes(block + 4 * k);
    words[k] = word;
    return word;
  }
  __attribute__((always_inline)) u32 operator[](unsigned k) const {
    return words[k];
  }
  __attribute__((always_inline)) void startRound(unsigned round) {
    if (round == 2) __asm__("" : "+m"(*reinterpret_cast<u32(*)[16]>(words)));
  }
  __attribute__((always_inline)) void nextBlock() { block += 64; }
};

// A step's additive constant T. For the processor that runs an instruction
// at a time it is loaded where the step adds it, one instruction: left
// free, GCC takes the 64 constants out of the loop over the blocks and, for
// want of registers, builds them again from immediates, up to four
// instructions each. Elsewhere it is the compiler's to place (an x86
// instruction carries it as an immediate).
template <bool kFewestInstructions>
static inline __attribute__((always_inline)) u32 stepConstant(u32 t) {
  if constexpr (kFewestInstructions) __asm__ volatile("" : "+r"(t));
  return t;
}

static inline __attribute__((always_inline)) u32 rotateLeft(u32 value,
                                                            unsigned count) {
  return (value << count) | (value >> (32 - count));
}

// One step: a = b + ((a + f(b, c, d) + X[k] + T) <<< s). The sums that do
// not depend on b, the word computed by the step just before, are formed
// first, so that each step waits on b for as few operations as possible.
// Round 1 takes each word through X.first, where it is formed.
#define MD5_F(a, b, c, d, k, s, t)                          \
  (a) += X.first(k) + stepConstant<kFewestInstructions>(t); \
  (a) += (d) ^ ((b) & ((c) ^ (d)));                         \
  (a) = rotateLeft((a), (s)) + (b);
#define MD5_G(a, b, c, d, k, s, t)                                   \
  (a) += X[k] + stepConstant<kFewestInstructions>(t) + ((c) & ~(d)); \
  (a) += (b) & (d);                                                  \
  (a) = rotateLeft((a), (s)) + (b);
// Round 3 in pairs of steps: f is b ^ c ^ d, and the second step's b ^ c ^ d
// is the first's a ^ b ^ c. With kFewestInstructions one b ^ c serves both
// steps, an instruction saved per pair, for the processor that runs an
// instruction at a time; without it each step waits on b for one XOR only, the
// shorter path for a processor on which a step's latency sets the speed.
#define MD5_HH(a, b, c, d, k1, s1, t1, k2, s2, t2)        \
  if constexpr (kFewestInstructions) {                    \
    const u32 h = (b) ^ (c);                              \
    (a) += X[k1] + stepConstant<kFewestInstructions>(t1); \
    (a) += h ^ (d);                                       \
    (a) = rotateLeft((a), (s1)) + (b);                    \
    (d) += X[k2] + stepConstant<kFewestInstructions>(t2); \
    (d) += h ^ (a);                                       \
    (d) = rotateLeft((d), (s2)) + (a);                    \
  } else {                                                \
    (a) += X[k1] + stepConstant<kFewestInstructions>(t1); \
    (a) += ((c) ^ (d)) ^ (b);                             \
    (a) = rotateLeft((a), (s1)) + (b);                    \
    (d) += X[k2] + stepConstant<kFewestInstructions>(t2); \
    (d) += ((b) ^ (c)) ^ (a);                             \
    (d) = rotateLeft((d), (s2)) + (a);                    \
  }
// Round 4: f is c ^ (b | ~d), that is ~(c ^ (d & ~b)), and adding ~x
// subtracts x + 1. With kFewestInstructions the step takes T - 1 and
// subtracts c ^ (d & ~b): one instruction fewer than forming ~d, an OR and
// an XOR. Without it, ~d does not wait on b, and the step waits on b for an
// OR and an XOR only, where the other form waits for ~b too.
#define MD5_I(a, b, c, d, k, s, t)                             \
  if constexpr (kFewestInstructions) {                         \
    (a) += X[k] + stepConstant<kFewestInstructions>(-1 + (t)); \
    (a) -= (c) ^ ((d) & ~(b));                                 \
  } else {                                                     \
    (a) += X[k] + (t);                                         \
    (a) += (c) ^ ((b) | ~(d));                                 \
  }                                                            \
  (a) = rotateLeft((a), (s)) + (b);

// The compression function of RFC 1321 over `nblocks` blocks (1 or more),
// their message words X. The working words stay in registers from one block
// to the next: a block ends with them added into the chaining words, which
// is where the next one starts.
template <bool kFewestInstructions, class Words>
static inline __attribute__((always_inline)) void md5_compress(u32 chain[4],
                                                               Words X,
                                                               u32 nblocks) {
  u32 a = chain[0];
  u32 b = chain[1];
  u32 c = chain[2];
  u32 d = chain[3];
  do {
    // Held in registers from here on: left to itself, GCC at -Os reads the
    // chaining words from memory again wherever a register is short.
    __asm__("" : "+r"(a), "+r"(b), "+r"(c), "+r"(d));
    X.startBlock();

    MD5_F(a, b, c, d, 0, 7, 0xd76aa478)
    MD5_F(d, a, b, c, 1, 12, 0xe8c7b756)
    MD5_F(c, d, a, b, 2, 17, 0x242070db)
    MD5_F(b, c, d, a, 3, 22, 0xc1bdceee)
    MD5_F(a, b, c, d, 4, 7, 0xf57c0faf)
    MD5_F(d, a, b, c, 5, 12, 0x4787c62a)
    MD5_F(c, d, a, b, 6, 17, 0xa8304613)
    MD5_F(b, c, d, a, 7, 22, 0xfd469501)
    MD5_F(a, b, c, d, 8, 7, 0x698098d8)
    MD5_F(d, a, b, c, 9, 12, 0x8b44f7af)
    MD5_F(c, d, a, b, 10, 17, 0xffff5bb1)
    MD5_F(b, c, d, a, 11, 22, 0x895cd7be)
    MD5_F(a, b, c, d, 12, 7, 0x6b901122)
    MD5_F(d, a, b, c, 13, 12, 0xfd987193)
    MD5_F(c, d, a, b, 14, 17, 0xa679438e)
    MD5_F(b, c, d, a, 15, 22, 0x49b40821)

    X.startRound(2);
    MD5_G(a, b, c, d, 1, 5, 0xf61e2562)
    MD5_G(d, a, b, c, 6, 9, 0xc040b340)
    MD5_G(c, d, a, b, 11, 14, 0x265e5a51)
    MD5_G(b, c, d, a, 0, 20, 0xe9b6c7aa)
    MD5_G(a, b, c, d, 5, 5, 0xd62f105d)
    MD5_G(d, a, b, c, 10, 9, 0x02441453)
    MD5_G(c, d, a, b, 15, 14, 0xd8a1e681)
    MD5_G(b, c, d, a, 4, 20, 0xe7d3fbc8)
    MD5_G(a, b, c, d, 9, 5, 0x21e1cde6)
    MD5_G(d, a, b, c, 14, 9, 0xc33707d6)
    MD5_G(c, d, a, b, 3, 14, 0xf4d50d87)
    MD5_G(b, c, d, a, 8, 20, 0x455a14ed)
    MD5_G(a, b, c, d, 13, 5, 0xa9e3e905)
    MD5_G(d, a, b, c, 2, 9, 0xfcefa3f8)
    MD5_G(c, d, a, b, 7, 14, 0x676f02d9)
    MD5_G(b, c, d, a, 12, 20, 0x8d2a4c8a)

    X.startRound(3);
    MD5_HH(a, b, c, d, 5, 4, 0xfffa3942, 8, 11, 0x8771f681)
    MD5_HH(c, d, a, b, 11, 16, 0x6d9d6122, 14, 23, 0xfde5380c)
    MD5_HH(a, b, c, d, 1, 4, 0xa4beea44, 4, 11, 0x4bdecfa9)
    MD5_HH(c, d, a, b, 7, 16, 0xf6bb4b60, 10, 23, 0xbebfbc70)
    MD5_HH(a, b, c, d, 13, 4, 0x289b7ec6, 0, 11, 0xeaa127fa)
    MD5_HH(c, d, a, b, 3, 16, 0xd4ef3085, 6, 23, 0x04881d05)
    MD5_HH(a, b, c, d, 9, 4, 0xd9d4d039, 12, 11, 0xe6db99e5)
    MD5_HH(c, d, a, b, 15, 16, 0x1fa27cf8, 2, 23, 0xc4ac5665)

    X.startRound(4);
    MD5_I(a, b, c, d, 0, 6, 0xf4292244)
    MD5_I(d, a, b, c, 7, 10, 0x432aff97)
    MD5_I(c, d, a, b, 14, 15, 0xab9423a7)
    MD5_I(b, c, d, a, 5, 21, 0xfc93a039)
    MD5_I(a, b, c, d, 12, 6, 0x655b59c3)
    MD5_I(d, a, b, c, 3, 10, 0x8f0ccc92)
    MD5_I(c, d, a, b, 10, 15, 0xffeff47d)
    MD5_I(b, c, d, a, 1, 21, 0x85845dd1)
    MD5_I(a, b, c, d, 8, 6, 0x6fa87e4f)
    MD5_I(d, a, b, c, 15, 10, 0xfe2ce6e0)
    MD5_I(c, d, a, b, 6, 15, 0xa3014314)
    MD5_I(b, c, d, a, 13, 21, 0x4e0811a1)
    MD5_I(a, b, c, d, 4, 6, 0xf7537e82)
    MD5_I(d, a, b, c, 11, 10, 0xbd3af235)
    MD5_I(c, d, a, b, 2, 15, 0x2ad7d2bb)
    MD5_I(b, c, d, a, 9, 21, 0xeb86d391)

    a += chain[0];
    b += chain[1];
    c += chain[2];
    d += chain[3];
    chain[0] = a;
    chain[1] = b;
    chain[2] = c;
    chain[3] = d;
    X.nextBlock();
  } while (--nblocks != 0);
}

#undef MD5_F
#undef MD5_G
#undef MD5_HH
#undef MD5_I

// Compresses `nblocks` blocks with their words assembled from bytes: the
// way of the big-endian processor, the target, where the count of
// instructions is what costs.
static void md5_process_from_bytes(Md5State* state, const u8* data,
                                   u32 nblocks) {
  u32 words[16];
  md5_compress<true>(state->chain, WordsFromBytes{data, words}, nblocks);
}

// Compresses `nblocks` 64-byte blocks at any alignment. Message word i is
// built from bytes 4i to 4i+3, least significant first: on a little-endian
// processor that is the words' own layout, so aligned blocks are read where
// they lie (unaligned ones from an aligned copy); elsewhere the words are
// assembled with shifts.
static void md5_process(Md5State* state, const u8* data, u32 nblocks) {
  if (*reinterpret_cast<const u8*>(&w) != 0) {
    if ((reinterpret_cast<uintptr_t>(data) & 3) == 0) {
      md5_compress<false>(state->chain,
                          WordsInPlace{reinterpret_cast<const Md5Word*>(data)},
                          nblocks);
      return;
    }
    // The copy goes to this stack buffer, never into the word-only region.
    u32 copy[16];
    md5_compress<false>(state->chain, WordsCopied{data, copy, nullptr},
                        nblocks);
    return;
  }
  md5_process_from_bytes(state, data, nblocks);
}

void md5_init(Md5State* state) {
  state->bitCount[0] = 0;
  state->bitCount[1] = 0;
  state->chain[0] = 0x67452301;
  state->chain[1] = 0xefcdab89;
  state->chain[2] = 0x98badcfe;
  state->chain[3] = 0x10325476;
}

// What md5_append does, with blocks compressed by `process`.
template <void (*process)(Md5State*, const u8*, u32)>
static inline __attribute__((always_inline)) void appendWith(Md5State* state,
                                                             const u8* data,
                                                             s32 nbytes) {
  const u32 offset = (state->bitCount[0] >> 3) & 63;
  if (nbytes <= 0) return;

  // The count is brought up to date before any block is compressed.
  const u32 count = static_cast<u32>(nbytes);
  const u32 nbits = count << 3;
  state->bitCount[1] += count >> 29;
  state->bitCount[0] += nbits;
  if (state->bitCount[0] < nbits) ++state->bitCount[1];

  u32 left = count;
  if (offset != 0) {
    const u32 copy = offset + left > 64 ? 64 - offset : left;
    memcpy(state->pending + offset, data, copy);
    if (offset + copy < 64) return;
    data += copy;
    left -= copy;
    process(state, state->pending, 1);
  }

  // Whole blocks are compressed where they lie.
  if (left >= 64) {
    process(state, data, left / 64);
    data += left & ~63u;
    left &= 63;
  }

  if (left > 0) memcpy(state->pending, data, left);
}

// What md5_finish does, with the padding and length taken in by `append`.
template <void (*append)(Md5State*, const u8*, s32)>
static inline __attribute__((always_inline)) void finishWith(Md5State* state,
                                                             u8 digest[16]) {
  // The bit count, least significant byte first, before the padding.
  u8 length[8];
  for (u32 i = 0; i < 8; ++i) {
    length[i] = static_cast<u8>(state->bitCount[i / 4] >> (8 * (i % 4)));
  }

  // Pads to 56 bytes past a block boundary: 1 to 64 bytes.
  append(state, pad,
         static_cast<s32>(((55 - (state->bitCount[0] >> 3)) & 63) + 1));
  append(state, length, 8);

  for (u32 i = 0; i < 16; ++i) {
    digest[i] = static_cast<u8>(state->chain[i / 4] >> (8 * (i % 4)));
  }
}

void md5_append(Md5State* state, const u8* data, s32 nbytes) {
  appendWith<md5_process>(state, data, nbytes);
}

void md5_finish(Md5State* state, u8 digest[16]) {
  finishWith<md5_append>(state, digest);
}

#if !defined(IOP_TARGET)
void md5_append_from_bytes(Md5State* state, const u8* data, s32 nbytes) {
  appendWith<md5_process_from_bytes>(state, data, nbytes);
}

void md5_finish_from_bytes(Md5State* state, u8 digest[16]) {
  finishWith<md5_append_from_bytes>(state, digest);
}
#endif

}  // namespace iop
