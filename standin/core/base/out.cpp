#include "standin/core/base/out.h"

#include "standin/core/base/text.h"

namespace standin {

void outBegin(Out* out, OutputStream sink) {
  out->sink = sink;
  out->used = 0;
}

void outFlush(Out* out) {
  if (out->used != 0)
    out->sink.write(out->sink.context, out->buffer, out->used);
  out->used = 0;
}

void outBytes(Out* out, const char* s, size_t length) {
  while (length != 0) {
    if (out->used == sizeof out->buffer) outFlush(out);
    size_t n = sizeof out->buffer - out->used;
    if (n > length) n = length;
    char* to = out->buffer + out->used;
    for (size_t i = 0; i < n; ++i) to[i] = s[i];
    out->used += n;
    s += n;
    length -= n;
  }
}

void outStringSlow(Out* out, const char* s) {
  // A stretch at a time, as far as the buffer has room: one test of the
  // room per stretch, not one a character.
  for (;;) {
    char* to = out->buffer + out->used;
    const size_t room = sizeof out->buffer - out->used;
    size_t n = 0;
    while (n < room && s[n] != '\0') {
      to[n] = s[n];
      ++n;
    }
    out->used += n;
    if (n < room || s[n] == '\0') return;
    s += n;
    outFlush(out);
  }
}

void outDecimal(Out* out, uint64_t value) {
  if ((value >> 32) != 0) {
    // Rare (a disc size past 4 GiB, a seed): the line builder's way, which
    // needs no 64-bit division.
    char digits[24];
    Text text = textOver(digits, sizeof digits);
    textPutUnsigned(&text, value);
    outBytes(out, text.buffer, text.length);
    return;
  }
  char digits[10];
  size_t n = 0;
  uint32_t v = static_cast<uint32_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n != 0) outChar(out, digits[--n]);
}

void outHex(Out* out, uint32_t value, uint32_t digits, bool upper) {
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  uint32_t needed = 1;
  while (needed < 8 && (value >> (needed * 4)) != 0) ++needed;
  if (digits > 8) digits = 8;
  if (needed < digits) needed = digits;
  outString(out, "0x");
  for (uint32_t i = needed; i > 0; --i)
    outChar(out, hex[(value >> ((i - 1) * 4)) & 0xF]);
}

}  // namespace standin
