#include "standin/core/base/sha256.h"

namespace standin {
namespace {

constexpr uint32_t ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1,
    0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
    0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
    0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
    0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
    0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
    0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t INITIAL_STATE[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372,
                                       0xa54ff53a, 0x510e527f, 0x9b05688c,
                                       0x1f83d9ab, 0x5be0cd19};

inline uint32_t rotateRight(uint32_t x, uint32_t n) {
  return (x >> n) | (x << (32 - n));
}

typedef uint32_t __attribute__((may_alias)) Word;

// The block's sixteen words, most significant byte first. A big-endian
// machine loads an aligned block's words as they lie; elsewhere each word
// is put together from its bytes, which the compiler makes one load and
// one byte swap where the machine has them.
inline void loadBlock(uint32_t w[16], const uint8_t* block) {
  if (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ &&
      reinterpret_cast<uintptr_t>(block) % alignof(Word) == 0) {
    const Word* words = reinterpret_cast<const Word*>(block);
    for (uint32_t i = 0; i < 16; ++i) w[i] = words[i];
    return;
  }
  for (uint32_t i = 0; i < 16; ++i, block += 4) {
    w[i] = static_cast<uint32_t>(block[0]) << 24 |
           static_cast<uint32_t>(block[1]) << 16 |
           static_cast<uint32_t>(block[2]) << 8 |
           static_cast<uint32_t>(block[3]);
  }
}

// The round's sums of rotations, each as rotations of a running XOR:
// rotateRight(e, 6) ^ rotateRight(e, 11) ^ rotateRight(e, 25) is
// rotateRight(rotateRight(rotateRight(e, 14) ^ e, 5) ^ e, 6), which takes
// fewer copies of e where an instruction overwrites its operand.
__attribute__((always_inline)) inline uint32_t sigmaE(uint32_t e) {
  return rotateRight(rotateRight(rotateRight(e, 14) ^ e, 5) ^ e, 6);
}
__attribute__((always_inline)) inline uint32_t sigmaA(uint32_t a) {
  return rotateRight(rotateRight(rotateRight(a, 9) ^ a, 11) ^ a, 2);
}

// One round, with the eight working variables named where they stand in
// this round: only d and h take new values, and the next round calls them
// by the names one place on (h becomes a, d becomes e), so no variable is
// moved. `kw` is the round's constant plus its message word. The majority
// of a, b and c is ((a ^ b) & (b ^ c)) ^ b, and this round's a ^ b is the
// next round's b ^ c: `bc` carries it.
__attribute__((always_inline)) inline void compressRound(
    uint32_t a, uint32_t b, [[maybe_unused]] uint32_t c, uint32_t& d,
    uint32_t e, uint32_t f, uint32_t g, uint32_t& h, uint32_t& bc,
    uint32_t kw) {
  const uint32_t t1 = h + sigmaE(e) + ((e & (f ^ g)) ^ g) + kw;
  const uint32_t ab = a ^ b;
  d += t1;
  h = t1 + sigmaA(a) + ((ab & bc) ^ b);
  bc = ab;
}

// One 64-byte block into the state: the message schedule first, each word
// of the block loaded once, then the rounds written out sixteen at a time.
void compress(uint32_t state[8], const uint8_t* block) {
  uint32_t w[64];
  loadBlock(w, block);
  for (uint32_t i = 16; i < 64; ++i) {
    const uint32_t w15 = w[i - 15];
    const uint32_t w2 = w[i - 2];
    w[i] = w[i - 16] +
           (rotateRight(w15, 7) ^ rotateRight(w15, 18) ^ (w15 >> 3)) +
           w[i - 7] + (rotateRight(w2, 17) ^ rotateRight(w2, 19) ^ (w2 >> 10));
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  uint32_t bc = b ^ c;
  for (uint32_t i = 0; i < 64; i += 16) {
    const uint32_t* k = ROUND_CONSTANTS + i;
    const uint32_t* m = w + i;
    compressRound(a, b, c, d, e, f, g, h, bc, k[0] + m[0]);
    compressRound(h, a, b, c, d, e, f, g, bc, k[1] + m[1]);
    compressRound(g, h, a, b, c, d, e, f, bc, k[2] + m[2]);
    compressRound(f, g, h, a, b, c, d, e, bc, k[3] + m[3]);
    compressRound(e, f, g, h, a, b, c, d, bc, k[4] + m[4]);
    compressRound(d, e, f, g, h, a, b, c, bc, k[5] + m[5]);
    compressRound(c, d, e, f, g, h, a, b, bc, k[6] + m[6]);
    compressRound(b, c, d, e, f, g, h, a, bc, k[7] + m[7]);
    compressRound(a, b, c, d, e, f, g, h, bc, k[8] + m[8]);
    compressRound(h, a, b, c, d, e, f, g, bc, k[9] + m[9]);
    compressRound(g, h, a, b, c, d, e, f, bc, k[10] + m[10]);
    compressRound(f, g, h, a, b, c, d, e, bc, k[11] + m[11]);
    compressRound(e, f, g, h, a, b, c, d, bc, k[12] + m[12]);
    compressRound(d, e, f, g, h, a, b, c, bc, k[13] + m[13]);
    compressRound(c, d, e, f, g, h, a, b, bc, k[14] + m[14]);
    compressRound(b, c, d, e, f, g, h, a, bc, k[15] + m[15]);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

}  // namespace

void sha256Start(Sha256* sha) {
  for (uint32_t i = 0; i < 8; ++i) sha->state[i] = INITIAL_STATE[i];
  sha->length = 0;
  sha->filled = 0;
}

void sha256Feed(Sha256* sha, const void* bytes, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  sha->length += length;
  if (sha->filled != 0) {
    while (length != 0 && sha->filled < 64) {
      sha->block[sha->filled++] = *p++;
      --length;
    }
    if (sha->filled < 64) return;
    compress(sha->state, sha->block);
    sha->filled = 0;
  }
  for (; length >= 64; p += 64, length -= 64) compress(sha->state, p);
  while (length != 0) {
    sha->block[sha->filled++] = *p++;
    --length;
  }
}

void sha256End(Sha256* sha, char hex[65]) {
  const uint64_t bits = sha->length * 8;
  sha->block[sha->filled++] = 0x80;
  if (sha->filled > 56) {
    while (sha->filled < 64) sha->block[sha->filled++] = 0;
    compress(sha->state, sha->block);
    sha->filled = 0;
  }
  while (sha->filled < 56) sha->block[sha->filled++] = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    sha->block[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  }
  compress(sha->state, sha->block);
  static const char digits[] = "0123456789abcdef";
  for (uint32_t i = 0; i < 8; ++i) {
    for (uint32_t j = 0; j < 8; ++j) {
      hex[8 * i + j] = digits[(sha->state[i] >> (28 - 4 * j)) & 0xF];
    }
  }
  hex[64] = '\0';
}

}  // namespace standin
