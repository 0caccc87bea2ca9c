// The digest on the big-endian processor, where md5_process assembles each
// message word from single bytes: RFC 1321's test suite, and messages taken
// in through uneven pieces, from unaligned sources and in the program's own
// shape (2048 appends of 1 KiB). The digests of the generated messages were
// computed with md5sum.
#include "target/checks/check.h"
#include "test/md5.h"
#include "unittests/support/md5_vectors.h"

namespace iop::checks {
namespace {

constexpr const char* GROUP = "md5";

// Byte i of the generated messages.
constexpr uint8_t patternByte(uint32_t i) {
  return static_cast<uint8_t>((i * 167u) ^ (i >> 9));
}

struct PatternDigest {
  uint32_t length;
  uint8_t digest[16];
};

// md5sum of the first `length` bytes of the pattern.
constexpr PatternDigest PATTERN_DIGESTS[] = {
    {55,
     {0x79, 0xf3, 0x4d, 0xcf, 0x9b, 0x30, 0x97, 0x21, 0x08, 0x93, 0xb9, 0x96,
      0x1b, 0x62, 0x6a, 0xc8}},
    {56,
     {0xcd, 0x18, 0xa0, 0xef, 0xba, 0x1c, 0x08, 0x00, 0xe4, 0xfb, 0xdd, 0x85,
      0x34, 0x46, 0x1a, 0x94}},
    {63,
     {0x22, 0xd3, 0xc3, 0x9e, 0x49, 0xc9, 0x00, 0xf0, 0xad, 0xb1, 0x4a, 0x99,
      0x02, 0xab, 0x8d, 0x68}},
    {64,
     {0x03, 0xda, 0x6b, 0x7f, 0x48, 0x0d, 0x80, 0x04, 0x11, 0xff, 0xa6, 0xf6,
      0x72, 0x4f, 0x51, 0xc8}},
    {65,
     {0x84, 0x70, 0x6b, 0x6b, 0x06, 0x3a, 0x47, 0x8a, 0xd9, 0xe8, 0x25, 0x23,
      0x3b, 0x22, 0x88, 0xd1}},
    {328,
     {0x97, 0xd9, 0x74, 0xd8, 0x76, 0xf7, 0x01, 0x0c, 0x71, 0x58, 0x2d, 0x69,
      0xf8, 0x96, 0x5e, 0xff}},
};

constexpr uint8_t TWO_MI_BDIGEST[16] = {0x32, 0xe9, 0x0b, 0x66, 0x81, 0x0b,
                                        0xdd, 0x1e, 0x70, 0x66, 0x15, 0x03,
                                        0x98, 0x04, 0xc4, 0x67};

constexpr uint32_t LONGEST = 328;

// The pattern, 3 bytes of room in front for the unaligned starts.
alignas(4) uint8_t patternBuffer[LONGEST + 3];

const uint8_t* patternAt(uint32_t misalignment) {
  for (uint32_t i = 0; i < LONGEST; ++i) {
    patternBuffer[misalignment + i] = patternByte(i);
  }
  return patternBuffer + misalignment;
}

// Appends `message` in the given pieces (a piece of 0 or less is an append
// that must change nothing) and finishes.
void digestInPieces(const uint8_t* message, const int32_t* pieces,
                    uint32_t pieceCount, uint8_t digest[16]) {
  Md5State state;
  md5_init(&state);
  for (uint32_t i = 0; i < pieceCount; ++i) {
    md5_append(&state, message, pieces[i]);
    if (pieces[i] > 0) message += pieces[i];
  }
  md5_finish(&state, digest);
}

void checkVectors() {
  int32_t index = 0;
  for (const Md5Vector& vector : MD5_VECTORS) {
    const uint8_t* message = reinterpret_cast<const uint8_t*>(vector.message);
    uint8_t digest[16];
    Md5State state;
    md5_init(&state);
    md5_append(&state, message, static_cast<int32_t>(vector.length));
    md5_finish(&state, digest);
    expect(bytesEqual(digest, vector.digest, 16), GROUP,
           "RFC 1321 vector in one append", index);

    md5_init(&state);
    for (uint32_t i = 0; i < vector.length; ++i) {
      md5_append(&state, message + i, 1);
    }
    md5_finish(&state, digest);
    expect(bytesEqual(digest, vector.digest, 16), GROUP,
           "RFC 1321 vector one byte at a time", index);
    ++index;
  }
}

void checkPatternLengths() {
  int32_t index = 0;
  for (const PatternDigest& expected : PATTERN_DIGESTS) {
    for (uint32_t misalignment = 0; misalignment < 4; ++misalignment) {
      const int32_t whole[] = {static_cast<int32_t>(expected.length)};
      uint8_t digest[16];
      digestInPieces(patternAt(misalignment), whole, 1, digest);
      expect(bytesEqual(digest, expected.digest, 16), GROUP,
             "generated message at each alignment", index * 4 + misalignment);
    }
    ++index;
  }
}

// 328 bytes in uneven pieces: 63 + 1 + 64 + 200, pieces that end on a
// block boundary, single bytes and empty or negative appends in between.
void checkUnevenPieces() {
  const uint8_t* expected = PATTERN_DIGESTS[5].digest;  // 328 bytes
  static constexpr int32_t kPlan0[] = {63, 1, 64, 200};
  static constexpr int32_t kPlan1[] = {64, 64, 128, 0, 72};
  static constexpr int32_t kPlan2[] = {1, 0, 62, -5, 1, 63, 1, 200};
  static constexpr int32_t kPlan3[] = {200, 65, 63};
  struct Plan {
    const int32_t* pieces;
    uint32_t count;
  };
  static constexpr Plan kPlans[] = {
      {kPlan0, 4}, {kPlan1, 5}, {kPlan2, 8}, {kPlan3, 3}};
  int32_t index = 0;
  for (const Plan& plan : kPlans) {
    for (uint32_t misalignment = 0; misalignment < 4; ++misalignment) {
      uint8_t digest[16];
      digestInPieces(patternAt(misalignment), plan.pieces, plan.count, digest);
      expect(bytesEqual(digest, expected, 16), GROUP, "uneven pieces",
             index * 4 + misalignment);
    }
    ++index;
  }

  uint8_t digest[16];
  Md5State state;
  md5_init(&state);
  const uint8_t* message = patternAt(1);
  for (uint32_t i = 0; i < LONGEST; ++i) md5_append(&state, message + i, 1);
  md5_finish(&state, digest);
  expect(bytesEqual(digest, expected, 16), GROUP, "328 single bytes");
}

// The program's own run: 2 MiB in 1024-byte appends. The count reaches
// 2^24 bits with nothing pending when md5_finish begins.
void checkProgramShape() {
  alignas(32) uint8_t block[1024];
  Md5State state;
  md5_init(&state);
  for (uint32_t offset = 0; offset < 0x200000; offset += sizeof block) {
    for (uint32_t i = 0; i < sizeof block; ++i) {
      block[i] = patternByte(offset + i);
    }
    md5_append(&state, block, sizeof block);
  }
  expect(state.bitCount[0] == 0x01000000u && state.bitCount[1] == 0, GROUP,
         "2 MiB count in bits");
  uint8_t digest[16];
  md5_finish(&state, digest);
  expect(bytesEqual(digest, TWO_MI_BDIGEST, 16), GROUP,
         "2 MiB in 1 KiB appends");
}

}  // namespace

void checkMd5() {
  checkVectors();
  checkPatternLengths();
  checkUnevenPieces();
  checkProgramShape();
}

}  // namespace iop::checks
