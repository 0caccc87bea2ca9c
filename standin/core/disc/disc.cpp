#include "standin/core/disc/disc.h"

#include "standin/core/base/splitmix.h"

namespace standin {
namespace {

// Every 1 KiB piece of the image is one fixed pseudo-random kilobyte XORed
// with an 8-byte key drawn from the piece's number. That costs a load, an
// XOR and a store per word, and XOR works byte by byte, so moving the
// bytes as native words gives the same image on either byte order. The
// piece is the image's own, not the program's read length: the image and
// its digest stay the same whatever the program reads.
constexpr uint32_t PIECE = 1024;

struct Kilobyte {
  alignas(8) uint8_t bytes[PIECE];
};

constexpr Kilobyte makePattern() {
  Kilobyte k{};
  for (uint32_t i = 0; i < PIECE; i += 8) {
    const uint64_t v = splitMix64(0x44565444u + i);
    for (uint32_t b = 0; b < 8; ++b) {
      k.bytes[i + b] = static_cast<uint8_t>(v >> (8 * b));
    }
  }
  return k;
}

constexpr Kilobyte PATTERN = makePattern();

// Eight words over byte arrays, moved as one run; used only where both are
// word-aligned. Words, not wider, so that the 32-bit target keeps a run in
// its registers.
struct __attribute__((may_alias)) Run {
  uint32_t words[8];
};
typedef uint32_t __attribute__((may_alias)) Word;

struct Key {
  alignas(8) uint8_t bytes[8];
};

Key pieceKey(uint32_t piece) {
  const uint64_t v = splitMix64(0x4B455953ull * 0x100000000ull + piece);
  Key key;
  for (uint32_t b = 0; b < 8; ++b) {
    key.bytes[b] = static_cast<uint8_t>(v >> (8 * b));
  }
  return key;
}

// to = from ^ the key's two words, alternating. This loop writes every
// byte the program reads; a function of its own, so that all the
// target's registers are free to hold a run.
__attribute__((noinline)) void xorRuns(Run* to, const Run* from, uint32_t count,
                                       uint32_t k0, uint32_t k1) {
  for (uint32_t r = 0; r < count; ++r) {
    Run run = from[r];
    run.words[0] ^= k0;
    run.words[1] ^= k1;
    run.words[2] ^= k0;
    run.words[3] ^= k1;
    run.words[4] ^= k0;
    run.words[5] ^= k1;
    run.words[6] ^= k0;
    run.words[7] ^= k1;
    to[r] = run;
  }
}

// The disc's first bytes, its identity.
uint8_t headerByte(uint32_t offset) {
  if (offset < 4) return static_cast<uint8_t>(BUILTIN_GAME_NAME[offset]);
  if (offset < 6) return static_cast<uint8_t>(BUILTIN_COMPANY[offset - 4]);
  if (offset == 7) return BUILTIN_VERSION;
  return 0;
}

constexpr uint32_t HEADER = iop::DI_DISK_ID_LENGTH;

}  // namespace

void readBuiltinDisc(uint32_t offset, uint8_t* dst, uint32_t length) {
  while (length > 0) {
    const uint32_t piece = offset / PIECE;
    const uint32_t within = offset % PIECE;
    const uint32_t span = PIECE - within < length ? PIECE - within : length;
    const Key key = pieceKey(piece);
    uint32_t i = 0;
    // A run of 32 bytes at a time from a key-aligned start.
    if ((within % 8 | reinterpret_cast<uintptr_t>(dst) % alignof(Run)) == 0) {
      const uint32_t count = span / sizeof(Run);
      xorRuns(reinterpret_cast<Run*>(dst),
              reinterpret_cast<const Run*>(PATTERN.bytes + within), count,
              reinterpret_cast<const Word*>(key.bytes)[0],
              reinterpret_cast<const Word*>(key.bytes)[1]);
      i = count * sizeof(Run);
    }
    for (; i < span; ++i) {
      dst[i] = PATTERN.bytes[within + i] ^ key.bytes[(within + i) & 7];
    }
    for (uint32_t h = offset; h < HEADER && h < offset + span; ++h) {
      dst[h - offset] = headerByte(h);
    }
    offset += span;
    dst += span;
    length -= span;
  }
}

}  // namespace standin
