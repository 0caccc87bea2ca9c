// The MD5 digest of a byte string as 32 lower-case hex digits, by OpenSSL:
// the independent reference the stand-in's and the program's tests use.
#ifndef UNITTESTS_SUPPORT_MD5_HEX_H
#define UNITTESTS_SUPPORT_MD5_HEX_H

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport {

// Bytes as lower-case hex digits, two a byte.
inline std::string hexOf(const unsigned char* bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < length; ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 15];
  }
  return hex;
}

inline std::string md5Hex(const void* data, size_t length) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data, length, digest, &size, EVP_md5(), nullptr) != 1) {
    // Without its reference no digest check means anything: stop here.
    std::fputs("md5Hex: OpenSSL's EVP_Digest failed\n", stderr);
    std::abort();
  }
  return hexOf(digest, size);
}

inline std::string md5Hex(const std::string& bytes) {
  return md5Hex(bytes.data(), bytes.size());
}

}  // namespace testsupport

#endif
