// The core's SHA-256 against the published vectors (FIPS 180-4's examples,
// RFC 6234's tests) and against OpenSSL's, for lengths around the block and
// padding edges, fed whole and in uneven pieces from any alignment.
#include "standin/core/base/sha256.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace standin {
namespace {

// OpenSSL's digest as lower-case hex with leading zeros kept (0x0a gives "0a"), so it compares as
// text with what coreHex returns.
std::string opensslHex(const std::vector<uint8_t>& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  std::string hex;
  char two[3];
  for (const unsigned char c : digest) {
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  return hex;
}

// The digest of `bytes` fed `piece` bytes at a time from a copy that
// starts `misalign` bytes past an aligned address.
std::string coreHex(const std::vector<uint8_t>& bytes, size_t piece,
                    size_t misalign = 0) {
  // The two extra words leave at least 9 spare bytes, room for the largest shift used here, 3: 7
  // bytes get 2 words, 16 bytes, and end at byte 10.
  std::vector<uint64_t> aligned(bytes.size() / 8 + 2);
  uint8_t* copy = reinterpret_cast<uint8_t*>(aligned.data()) + misalign;
  std::copy(bytes.begin(), bytes.end(), copy);
  Sha256 sha;
  sha256Start(&sha);
  // A piece of 0 would never advance, so callers pass at least 1. Empty input skips the loop and
  // goes from start to end with no feed.
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const size_t n = bytes.size() - at < piece ? bytes.size() - at : piece;
    sha256Feed(&sha, copy + at, n);
  }
  char hex[65];
  sha256End(&sha, hex);
  return hex;
}

std::vector<uint8_t> repeated(const std::string& text, size_t times) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < times; ++i)
    bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

TEST(Sha256, GivesThePublishedDigests) {
  struct Vector {
    std::string text;
    size_t times;
    const char* digest;
  };
  const Vector vectors[] = {
      {"", 1,
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", 1,
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmn"
       "opjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       1, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"01234567", 80,
       "594847328451bdfa85056225462cc1d867d877fb388df0ce35f25ab5562bfbb5"},
      {"a", 1000000,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Vector& v : vectors) {
    const std::vector<uint8_t> bytes = repeated(v.text, v.times);
    // One more than the size is above zero even for the empty text, and feeds the others in a
    // single call.
    EXPECT_EQ(coreHex(bytes, bytes.size() + 1), v.digest)
        << v.times << " x '" << v.text << "'";
    // 13 does not divide 64, so pieces straddle block ends: the fifth covers bytes 52 to 64, one
    // byte into the second block.
    EXPECT_EQ(coreHex(bytes, 13, 3), v.digest)
        << v.times << " x '" << v.text << "' in pieces of 13";
  }
}

TEST(Sha256, AgreesWithOpenSslAtEveryEdge) {
  // Padding adds a marker byte and an 8-byte length, so 55 bytes still fit one 64-byte block (55 +
  // 1 + 8) while 56 need a second; 119 and 120 are the same edge one block later.
  const size_t lengths[] = {0,  1,   3,   55,  56,   57,   63,    64,
                            65, 119, 120, 128, 1000, 4096, 100001};
  // Pieces of 65 end one byte further into a block each time; 1 << 20 exceeds the longest input,
  // which is thus fed whole.
  const size_t pieces[] = {1, 7, 64, 65, 1 << 20};
  for (const size_t length : lengths) {
    std::vector<uint8_t> bytes(length);
    uint32_t x = 0x12345678u ^ static_cast<uint32_t>(length);
    for (uint8_t& b : bytes) {
      x = x * 1103515245u + 12345u;
      // Taken from high bits, as the low bits of a generator modulo 2^32 repeat after short
      // cycles.
      b = static_cast<uint8_t>(x >> 23);
    }
    const std::string want = opensslHex(bytes);
    for (const size_t piece : pieces) {
      for (size_t misalign = 0; misalign < 4; ++misalign) {
        EXPECT_EQ(coreHex(bytes, piece, misalign), want)
            << length << " bytes in pieces of " << piece << " from " << misalign
            << " past an aligned address";
      }
    }
  }
}

}  // namespace
}  // namespace standin
