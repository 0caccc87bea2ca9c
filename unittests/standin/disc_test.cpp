/*
 * Pins down the bytes of the built-in disc image and how readBuiltinDisc serves them. Two tests
 * compare digests of the image with fixed strings and with BUILTIN_DISC_SHA256, so a changed byte
 * shows up there. The others check the 32-byte header, reads of odd sizes and places, and that
 * 1024-byte blocks differ. Except for the header test, they start from wholeImage, one full read
 * that serves as the reference.
 */
#include "standin/core/disc/disc.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "unittests/support/md5_hex.h"

namespace standin {
namespace {

std::vector<uint8_t> wholeImage() {
  std::vector<uint8_t> image(BUILTIN_DISC_SIZE);
  readBuiltinDisc(0, image.data(), BUILTIN_DISC_SIZE);
  return image;
}

using testsupport::md5Hex;

TEST(BuiltinDisc, StartsWithAPrintableIdentity) {
  uint8_t id[32];
  readBuiltinDisc(0, id, sizeof id);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(id), 4), "DTST");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(id + 4), 2), "SI");
  EXPECT_EQ(id[6], 0);
  EXPECT_EQ(id[7], BUILTIN_VERSION);
  for (int i = 8; i < 32; ++i) EXPECT_EQ(id[i], 0) << i;
}

// The image is fixed for good: its digests appear in the end-to-end
// transcripts, and the emulator's build must produce the same bytes.
TEST(BuiltinDisc, IsTheSameImageEverywhere) {
  const std::vector<uint8_t> image = wholeImage();
  EXPECT_EQ(md5Hex(image.data(), image.size()),
            "1817809aadeac1899256fe4f2ff5ff05");
  EXPECT_EQ(md5Hex(image.data() + 0x40000, 0x200000),
            "c0af631cb2efb1c47e7beeeb8d7a5b39");
}

// The report names the built-in disc by BUILTIN_DISC_SHA256 without
// reading it: the constant must be OpenSSL's SHA-256 of the bytes.
TEST(BuiltinDisc, KnownSha256IsOpenSslsOfTheImage) {
  const std::vector<uint8_t> image = wholeImage();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(image.data(), image.size(), digest);
  char hex[2 * SHA256_DIGEST_LENGTH + 1];
  // Each snprintf writes two digits and a NUL that the next one overwrites; the last NUL takes the
  // extra char in hex.
  for (size_t i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
    std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  }
  EXPECT_STREQ(BUILTIN_DISC_SHA256, hex);
}

TEST(BuiltinDisc, AnyPieceMatchesTheWholeImage) {
  const std::vector<uint8_t> image = wholeImage();
  struct Piece {
    uint32_t offset, length, misalign;
  };
  const Piece pieces[] = {
      {0, 32, 0},
      {31, 2, 0},
      {5, 40, 3},
      {1020, 8, 0},
      {1023, 2, 1},
      {0x40000, 1024, 0},
      {0x40003, 1000, 5},
      {0x40000, 4096, 0},
      {BUILTIN_DISC_SIZE - 1, 1, 0},
      {0, BUILTIN_DISC_SIZE, 0},
  };
  for (const Piece& p : pieces) {
    // The spare bytes keep the guard inside the buffer: {5, 40, 3} allocates 51 bytes, reads into
    // 3 to 42 and checks byte 43.
    std::vector<uint8_t> buffer(p.length + 8 + p.misalign, 0xEE);
    uint8_t* dst = buffer.data() + p.misalign;
    readBuiltinDisc(p.offset, dst, p.length);
    EXPECT_EQ(std::memcmp(dst, image.data() + p.offset, p.length), 0)
        << p.offset << "+" << p.length;
    EXPECT_EQ(dst[p.length], 0xEE) << "wrote past the piece";
  }
}

TEST(BuiltinDisc, NoTwoBlocksOfTheRangeAreAlike) {
  const std::vector<uint8_t> image = wholeImage();
  // The set drops duplicates, so its size equals the block count only if all blocks differ.
  std::set<std::string> blocks;
  for (uint32_t at = 0; at < BUILTIN_DISC_SIZE; at += 1024) {
    blocks.emplace(reinterpret_cast<const char*>(image.data() + at), 1024);
  }
  EXPECT_EQ(blocks.size(), BUILTIN_DISC_SIZE / 1024);
}

}  // namespace
}  // namespace standin
