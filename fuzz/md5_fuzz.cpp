// MD5 against OpenSSL: any bytes, at any of the four alignments, handed to
// md5_append in pieces of any size (with appends of zero or a negative count
// in between, which must leave the state as it was), give OpenSSL's digest,
// with the host's way of forming message words and with the big-endian
// processor's (md5_append_from_bytes).
// The message lives in an exact-size heap block, so a read past it is caught.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "test/md5.h"

namespace {

std::string hex(const uint8_t* bytes, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

// Digests the message in the given pieces with `append` and `finish`.
template <class Append, class Finish>
void digestInPieces(const uint8_t* start, size_t size,
                    const std::vector<int32_t>& pieces, Append append,
                    Finish finish, uint8_t digest[16]) {
  iop::Md5State state;
  iop::md5_init(&state);
  size_t done = 0;
  for (const int32_t piece : pieces) {
    if (piece <= 0) {
      const iop::Md5State before = state;
      append(&state, start + done, piece);
      if (std::memcmp(&before, &state, sizeof state) != 0) {
        std::fprintf(stderr, "FAILED: an append of %d changed the state\n",
                     piece);
        std::abort();
      }
      continue;
    }
    const size_t n = std::min(static_cast<size_t>(piece), size - done);
    append(&state, start + done, static_cast<int32_t>(n));
    done += n;
  }
  append(&state, start + done, static_cast<int32_t>(size - done));
  finish(&state, digest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  const size_t alignment = data.ConsumeIntegralInRange<size_t>(0, 3);
  std::vector<int32_t> pieces(data.ConsumeIntegralInRange<size_t>(0, 16));
  for (int32_t& piece : pieces) {
    piece = data.ConsumeIntegralInRange<int32_t>(-3, 200);
  }
  const std::vector<uint8_t> message = data.ConsumeRemainingBytes<uint8_t>();

  // The message at `alignment` bytes past an aligned heap block's start, the
  // block ending where the message does.
  const std::unique_ptr<uint8_t[]> block(
      new uint8_t[alignment + message.size()]);
  uint8_t* start = block.get() + alignment;
  if (!message.empty()) std::memcpy(start, message.data(), message.size());

  uint8_t digest[16];
  uint8_t fromBytes[16];
  digestInPieces(start, message.size(), pieces, iop::md5_append,
                 iop::md5_finish, digest);
  digestInPieces(start, message.size(), pieces, iop::md5_append_from_bytes,
                 iop::md5_finish_from_bytes, fromBytes);

  uint8_t reference[EVP_MAX_MD_SIZE];
  unsigned int referenceLength = 0;
  if (EVP_Digest(message.data(), message.size(), reference, &referenceLength,
                 EVP_md5(), nullptr) != 1 ||
      referenceLength != 16) {
    std::fprintf(stderr, "FAILED: OpenSSL's MD5 is not available\n");
    std::abort();
  }
  if (std::memcmp(fromBytes, reference, 16) != 0) {
    std::fprintf(stderr,
                 "FAILED: digest of %zu bytes at alignment %zu in %zu "
                 "pieces, words from bytes\nmd5_finish %s\nOpenSSL    %s\n",
                 message.size(), alignment, pieces.size() + 1,
                 hex(fromBytes, 16).c_str(), hex(reference, 16).c_str());
    std::abort();
  }
  if (std::memcmp(digest, reference, 16) != 0) {
    std::fprintf(stderr,
                 "FAILED: digest of %zu bytes at alignment %zu in %zu "
                 "pieces\nmd5_finish %s\nOpenSSL    %s\n",
                 message.size(), alignment, pieces.size() + 1,
                 hex(digest, 16).c_str(), hex(reference, 16).c_str());
    std::abort();
  }
  return 0;
}
