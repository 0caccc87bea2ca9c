// The core's SHA-256 against OpenSSL's, for lengths around the block and
// padding edges, fed whole and in uneven pieces.
#include "standin/core/base/sha256.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <string>
#include <vector>

namespace standin {
namespace {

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

std::string coreHex(const std::vector<uint8_t>& bytes, size_t piece) {
  Sha256 sha;
  sha256Start(&sha);
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const size_t n = bytes.size() - at < piece ? bytes.size() - at : piece;
    sha256Feed(&sha, bytes.data() + at, n);
  }
  char hex[65];
  sha256End(&sha, hex);
  return hex;
}

TEST(Sha256, AgreesWithOpenSslAtEveryEdge) {
  const size_t lengths[] = {0,  1,   3,   55,  56,   57,   63,    64,
                            65, 119, 120, 128, 1000, 4096, 100001};
  const size_t pieces[] = {1, 7, 64, 65, 1 << 20};
  for (const size_t length : lengths) {
    std::vector<uint8_t> bytes(length);
    uint32_t x = 0x12345678u ^ static_cast<uint32_t>(length);
    for (uint8_t& b : bytes) {
      x = x * 1103515245u + 12345u;
      b = static_cast<uint8_t>(x >> 23);
    }
    for (const size_t piece : pieces) {
      EXPECT_EQ(coreHex(bytes, piece), opensslHex(bytes))
          << length << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace standin
