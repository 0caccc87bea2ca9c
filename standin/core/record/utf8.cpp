/*
 * Decodes one UTF-8 sequence strictly: the lead byte sets its length and least value, the bytes
 * after it fill in the value, and range tests then refuse it or let the length through.
 */
#include "standin/core/record/utf8.h"

#include <stdint.h>

namespace standin {

size_t utf8SequenceLength(const char* s, size_t length) {
  const auto byte = [s](size_t i) { return static_cast<uint8_t>(s[i]); };
  // Read before length is looked at, so the caller must pass at least one byte.
  const uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  size_t n = 0;
  uint32_t low = 0;  // the least value the length may carry
  uint32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    low = 0x80;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    low = 0x800;
    value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    low = 0x10000;
    value = lead & 0x07u;
  } else {
    return 0;
  }
  if (length < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3Fu);
  }
  // E0 80 80 decodes to 0, below 0x800; F4 90 80 80 decodes to 0x110000.
  if (value < low || value > 0x10FFFF) return 0;
  if (value >= 0xD800 && value <= 0xDFFF) return 0;
  return n;
}

}  // namespace standin
