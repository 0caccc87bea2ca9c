// The streaming digest against RFC 1321's own vectors and against OpenSSL.
#define OPENSSL_SUPPRESS_DEPRECATED  // MD5_Transform, for the carry check
#include "test/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "unittests/support/md5_vectors.h"

namespace {

using Digest = std::array<uint8_t, 16>;

Digest opensslDigest(const uint8_t* data, size_t length) {
  Digest digest{};
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(data, length, digest.data(), &size, EVP_md5(), nullptr),
            1);
  EXPECT_EQ(size, 16u);
  return digest;
}

// Hands `data` over in the given pieces, in order; a piece of 0 or less
// takes no data.
Digest digestInPieces(const uint8_t* data, const std::vector<int>& pieces) {
  iop::Md5State state;
  iop::md5_init(&state);
  for (const int piece : pieces) {
    iop::md5_append(&state, data, piece);
    if (piece > 0) data += piece;
  }
  Digest digest{};
  iop::md5_finish(&state, digest.data());
  return digest;
}

// A buffer holding `length` bytes starting at an address of `alignment`
// mod 4.
struct Message {
  Message(size_t length, unsigned alignment, uint32_t seed)
      : storage(length + 8), offset(alignment) {
    while ((reinterpret_cast<uintptr_t>(storage.data() + offset) & 3) !=
           alignment) {
      ++offset;
    }
    std::mt19937 random(seed);
    for (size_t i = 0; i < length; ++i) {
      storage[offset + i] = static_cast<uint8_t>(random());
    }
    size = length;
  }
  const uint8_t* data() const { return storage.data() + offset; }

  std::vector<uint8_t> storage;
  size_t offset;
  size_t size = 0;
};

TEST(Md5, Rfc1321TestSuite) {
  for (const iop::Md5Vector& vector : iop::MD5_VECTORS) {
    const auto* data = reinterpret_cast<const uint8_t*>(vector.message);
    Digest expected;
    std::memcpy(expected.data(), vector.digest, 16);
    EXPECT_EQ(digestInPieces(data, {static_cast<int>(vector.length)}), expected)
        << '"' << vector.message << '"';
  }
}

// The big-endian processor's way of forming message words, run on this host:
// every block's words put together from bytes with shifts. RFC 1321's suite
// and OpenSSL at each source alignment and across block boundaries.
Digest digestFromBytes(const uint8_t* data, const std::vector<int>& pieces) {
  iop::Md5State state;
  iop::md5_init(&state);
  for (const int piece : pieces) {
    iop::md5_append_from_bytes(&state, data, piece);
    if (piece > 0) data += piece;
  }
  Digest digest{};
  iop::md5_finish_from_bytes(&state, digest.data());
  return digest;
}

TEST(Md5WordsFromBytes, Rfc1321TestSuite) {
  for (const iop::Md5Vector& vector : iop::MD5_VECTORS) {
    const auto* data = reinterpret_cast<const uint8_t*>(vector.message);
    Digest expected;
    std::memcpy(expected.data(), vector.digest, 16);
    EXPECT_EQ(digestFromBytes(data, {static_cast<int>(vector.length)}),
              expected)
        << '"' << vector.message << '"';
  }
}

TEST(Md5WordsFromBytes, MatchesOpenSslAtEachAlignment) {
  for (unsigned alignment = 0; alignment < 4; ++alignment) {
    for (const size_t length : {55u, 64u, 65u, 300u, 1024u}) {
      const Message message(length, alignment, static_cast<uint32_t>(length));
      EXPECT_EQ(digestFromBytes(message.data(), {static_cast<int>(length)}),
                opensslDigest(message.data(), length))
          << "length " << length << " alignment " << alignment;
      // 7 bytes, an empty and a negative append, up to the first block's
      // end, then the rest.
      const int whole = static_cast<int>(length);
      const int toBlockEnd = std::min(57, whole - 7);
      EXPECT_EQ(digestFromBytes(message.data(),
                                {7, 0, -1, toBlockEnd, whole - 7 - toBlockEnd}),
                opensslDigest(message.data(), length))
          << "length " << length << " alignment " << alignment << " in pieces";
    }
  }
}

// Many blocks in one append, from each source alignment, with no byte and
// with one byte waiting, through both ways of forming the words: one call
// compresses all the whole blocks, carrying the chaining words from one
// block to the next.
TEST(Md5, LongAppendsMatchOpenSslAtEachAlignment) {
  for (unsigned alignment = 0; alignment < 4; ++alignment) {
    for (const size_t length :
         {size_t{128}, size_t{64 * 33 + 5}, size_t{1} << 20}) {
      const Message message(length, alignment,
                            static_cast<uint32_t>(length + alignment));
      const Digest expected = opensslDigest(message.data(), length);
      const int whole = static_cast<int>(length);
      for (const std::vector<int>& pieces :
           {std::vector<int>{whole}, std::vector<int>{1, whole - 1}}) {
        EXPECT_EQ(digestInPieces(message.data(), pieces), expected)
            << "length " << length << " alignment " << alignment << ", "
            << pieces.size() << " pieces";
        EXPECT_EQ(digestFromBytes(message.data(), pieces), expected)
            << "length " << length << " alignment " << alignment << ", "
            << pieces.size() << " pieces, words from bytes";
      }
    }
  }
}

// Each word is its four bytes, the first the least significant, whatever
// the host's order: a single byte set at each position lands in its lane.
TEST(Md5WordsFromBytes, EachByteInItsLane) {
  for (unsigned position = 0; position < 4; ++position) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    bytes[position] = 0xA5;
    EXPECT_EQ(iop::md5_word_from_bytes(bytes), uint32_t{0xA5} << (8 * position))
        << "byte " << position;
  }
  const uint8_t bytes[4] = {0x01, 0x23, 0x45, 0x67};
  EXPECT_EQ(iop::md5_word_from_bytes(bytes), 0x67452301u);
}

// Fixed splits: single bytes, a block completed by one byte, pieces ending
// on block boundaries, empty and negative appends in between.
TEST(Md5, UnevenPiecesGiveTheWholeMessagesDigest) {
  std::vector<int> singleBytes(300, 1);
  const std::vector<int> splits[] = {
      singleBytes,
      {63, 1, 64, 172},
      {64, 64, 64, 64, 44},
      {0, 128, -1, 0, 172, -2147483647 - 1},
      {10, 0, 54, -64, 100, 0, 28, 108},
  };
  for (unsigned alignment = 0; alignment < 4; ++alignment) {
    const Message message(300, alignment, 1);
    const Digest expected = opensslDigest(message.data(), message.size);
    for (const std::vector<int>& split : splits) {
      EXPECT_EQ(digestInPieces(message.data(), split), expected)
          << "alignment " << alignment << ", " << split.size() << " pieces";
    }
  }
}

// Random lengths split at random, with empty and negative appends mixed in,
// from all four source alignments, against OpenSSL.
TEST(Md5, RandomSplitsMatchOpenSsl) {
  std::mt19937 random(20240601);
  for (int round = 0; round < 400; ++round) {
    const size_t length = random() % 1200;
    const unsigned alignment = round % 4;
    const Message message(length, alignment, random());

    std::vector<int> pieces;
    for (size_t left = length; left > 0;) {
      switch (random() % 8) {
        case 0:
          pieces.push_back(0);
          break;
        case 1:
          pieces.push_back(-static_cast<int>(random() % 200) - 1);
          break;
        default: {
          const size_t piece = std::min<size_t>(left, random() % 150 + 1);
          pieces.push_back(static_cast<int>(piece));
          left -= piece;
        }
      }
    }
    EXPECT_EQ(digestInPieces(message.data(), pieces),
              opensslDigest(message.data(), length))
        << "length " << length << " alignment " << alignment << ", "
        << pieces.size() << " pieces";
  }
}

// Around the padding boundary: after md5_finish the count includes the
// padding and the 8 length bytes, so it tells how many blocks the message
// took (55 bytes take 1 byte of padding, 56 take 64, 63 take 57, 64 take 56).
TEST(Md5, PaddingAroundTheBlockBoundary) {
  struct Case {
    size_t length;
    uint32_t totalBytes;
  };
  const Case cases[] = {{55, 64},  {56, 128},  {63, 128},
                        {64, 128}, {119, 128}, {120, 192}};
  for (const Case& c : cases) {
    const Message message(c.length, 0, static_cast<uint32_t>(c.length));
    iop::Md5State state;
    iop::md5_init(&state);
    iop::md5_append(&state, message.data(), static_cast<int>(c.length));
    Digest digest{};
    iop::md5_finish(&state, digest.data());
    EXPECT_EQ(digest, opensslDigest(message.data(), c.length))
        << "length " << c.length;
    EXPECT_EQ(state.bitCount[0], c.totalBytes * 8) << "length " << c.length;
    EXPECT_EQ(state.bitCount[1], 0u);
  }
}

// The program's own run: 2048 appends of 1 KiB.
TEST(Md5, TwoMebibytesInKibibyteAppends) {
  const Message message(2048 * 1024, 0, 7);
  iop::Md5State state;
  iop::md5_init(&state);
  for (size_t offset = 0; offset < message.size; offset += 1024) {
    iop::md5_append(&state, message.data() + offset, 1024);
  }
  EXPECT_EQ(state.bitCount[0], 0x01000000u);
  EXPECT_EQ(state.bitCount[1], 0u);
  Digest digest{};
  iop::md5_finish(&state, digest.data());
  EXPECT_EQ(digest, opensslDigest(message.data(), message.size));
}

// 2^29 bytes are 2^32 bits: the count carries into its high word. The state
// is set up 64 bytes short of that; OpenSSL's block function then
// compresses the same block and the expected last block, whose length bytes
// read 00 00 00 00 01 00 00 00.
TEST(Md5, CountCarriesIntoTheHighWord) {
  const Message block(64, 0, 3);
  iop::Md5State state;
  iop::md5_init(&state);
  const uint32_t chain[4] = {0x01234567, 0x89abcdef, 0xfedcba98, 0x76543210};
  std::memcpy(state.chain, chain, sizeof chain);
  state.bitCount[0] = 0u - 64 * 8;
  state.bitCount[1] = 0;

  iop::md5_append(&state, block.data(), 64);
  EXPECT_EQ(state.bitCount[0], 0u);
  EXPECT_EQ(state.bitCount[1], 1u);
  Digest digest{};
  iop::md5_finish(&state, digest.data());

  MD5_CTX reference{};
  reference.A = chain[0];
  reference.B = chain[1];
  reference.C = chain[2];
  reference.D = chain[3];
  MD5_Transform(&reference, block.data());
  uint8_t last[64] = {0x80};
  const uint8_t length[8] = {0, 0, 0, 0, 1, 0, 0, 0};
  std::memcpy(last + 56, length, 8);
  MD5_Transform(&reference, last);
  const uint32_t words[4] = {reference.A, reference.B, reference.C,
                             reference.D};
  Digest expected{};
  for (unsigned i = 0; i < 16; ++i) {
    expected[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
  }
  EXPECT_EQ(digest, expected);
}

// An append of 0 or a negative count leaves every byte of the record as it
// was, with bytes waiting or not, and reads no data.
TEST(Md5, EmptyAndNegativeAppendsChangeNothing) {
  const Message message(70, 0, 5);
  for (const int waiting : {0, 10, 63}) {
    iop::Md5State state;
    std::memset(&state, 0x5A, sizeof state);
    iop::md5_init(&state);
    iop::md5_append(&state, message.data(), waiting);
    iop::Md5State before;
    std::memcpy(&before, &state, sizeof state);
    for (const int count : {0, -1, -64, -2147483647 - 1}) {
      iop::md5_append(&state, nullptr, count);
      EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0)
          << "count " << count << " with " << waiting << " bytes waiting";
    }
  }
}

// md5_init zeroes the count and leaves pending as it finds it.
TEST(Md5, InitLeavesPendingAlone) {
  iop::Md5State state;
  std::memset(&state, 0xA5, sizeof state);
  iop::md5_init(&state);
  EXPECT_EQ(state.bitCount[0], 0u);
  EXPECT_EQ(state.bitCount[1], 0u);
  for (const uint8_t byte : state.pending) EXPECT_EQ(byte, 0xA5);
}

}  // namespace
