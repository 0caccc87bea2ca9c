/*
 * Appends characters, strings, numbers and escaped bytes to a fixed buffer, and measures, compares
 * and parses strings. The two basic appends keep one byte of the capacity for the NUL and drop
 * what does not fit without reporting it, so the buffer stays a terminated string that may be cut
 * short. The number and escape writers build on small appends, handing on a character or a short
 * piece at a time. The parsers work on bounded spans and answer false for malformed input.
 */
#include "standin/core/base/text.h"

namespace standin {

void textPutCharacter(Text* text, char c) {
  if (text->length + 1 >= text->capacity) return;
  text->buffer[text->length++] = c;
  text->buffer[text->length] = '\0';
}

void textPutByteSpan(Text* text, const char* s, size_t length) {
  for (size_t i = 0; i < length; ++i) textPutChar(text, s[i]);
}

void textPutString(Text* text, const char* s) {
  // textPutCharacter's bound, in one pass (the trace is made of these).
  size_t length = text->length;
  while (*s != '\0' && length + 1 < text->capacity)
    text->buffer[length++] = *s++;
  text->buffer[length] = '\0';
  text->length = length;
}

// The largest 64-bit value has twenty digits, so the powers start at 10^19. For 205 the loop skips
// leading zeros, takes 100 away twice, keeps the middle zero because a digit has been written, and
// ends with 5.
void textPutUnsignedNumber(Text* text, uint64_t value) {
  // Digits by subtracting powers of ten: a 64-bit divide would need a
  // helper library on the 32-bit target.
  static const uint64_t powers[] = {10000000000000000000ull,
                                    1000000000000000000ull,
                                    100000000000000000ull,
                                    10000000000000000ull,
                                    1000000000000000ull,
                                    100000000000000ull,
                                    10000000000000ull,
                                    1000000000000ull,
                                    100000000000ull,
                                    10000000000ull,
                                    1000000000ull,
                                    100000000ull,
                                    10000000ull,
                                    1000000ull,
                                    100000ull,
                                    10000ull,
                                    1000ull,
                                    100ull,
                                    10ull,
                                    1ull};
  bool started = false;
  for (const uint64_t power : powers) {
    char digit = '0';
    while (value >= power) {
      value -= power;
      ++digit;
    }
    // The last power writes its digit regardless, so zero gives "0" and not nothing.
    if (digit != '0' || started || power == 1) {
      textPutChar(text, digit);
      started = true;
    }
  }
}

void textPutDecimalNumber(Text* text, int64_t value) {
  if (value < 0) textPutChar(text, '-');
  // Negating as unsigned keeps the lowest int64_t defined: its magnitude, 2^63, does not fit the
  // signed type.
  textPutUnsignedNumber(text, value < 0 ? 0 - static_cast<uint64_t>(value)
                                        : static_cast<uint64_t>(value));
}

void textPutHexDigitSpan(Text* text, uint32_t value, uint32_t digits) {
  static const char hex[] = "0123456789abcdef";
  for (uint32_t i = digits; i > 0; --i) {
    const uint32_t shift = (i - 1) * 4;
    // Shifting a 32-bit value by 32 or more is undefined, so places beyond the eighth are written
    // as zeros. Too few digits drop the high ones: 0x1234 in two digits gives 34.
    textPutChar(text, shift < 32 ? hex[(value >> shift) & 0xF] : '0');
  }
}

// `digits` is a minimum here: 0x1234 with 2 gives 0x1234, and 5 with 2 gives 0x05.
void textPutHexNumber(Text* text, uint32_t value, uint32_t digits) {
  uint32_t needed = 1;
  while (needed < 8 && (value >> (needed * 4)) != 0) ++needed;
  textPut(text, "0x");
  textPutHexDigits(text, value, needed > digits ? needed : digits);
}

void textPutEscapedSpan(Text* text, const char* s, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    // Unsigned, so that bytes from 0x80 up compare above 0x7e even where char is signed.
    const uint8_t c = static_cast<uint8_t>(s[i]);
    if (c == '\n') {
      textPut(text, "\\n");
    } else if (c == '\t') {
      textPut(text, "\\t");
    } else if (c == '\\') {
      textPut(text, "\\\\");
    } else if (c == '"') {
      textPut(text, "\\\"");
    } else if (c < 0x20 || c > 0x7e) {
      textPut(text, "\\x");
      textPutHexDigits(text, c, 2);
    } else {
      textPutChar(text, static_cast<char>(c));
    }
  }
}

size_t stringLength(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

bool stringEqual(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  // The loop stops at a difference or at the end of `a`; the bytes there match only when both
  // strings end together.
  return *a == *b;
}

bool startsWith(const char* a, const char* prefix) {
  while (*prefix != '\0') {
    // When `a` is the shorter, its NUL differs from the prefix's byte, so nothing past it is read.
    if (*a++ != *prefix++) return false;
  }
  return true;
}

int digitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes the whole span or fails: no sign, space or suffix is accepted, and *value is written only
// on success. With CLiteral "010" is 8; the other forms read it as ten.
bool readNumber(const char* begin, const char* end, NumberForm form,
                uint64_t limit, uint64_t* value) {
  uint64_t base = 10;
  if (form != NumberForm::Decimal && end - begin >= 2 && begin[0] == '0' &&
      (begin[1] == 'x' || begin[1] == 'X')) {
    base = 16;
    begin += 2;
  } else if (form == NumberForm::CLiteral && end - begin >= 2 &&
             begin[0] == '0') {
    base = 8;
    begin += 1;
  }
  // Catches an empty span and a bare "0x"; a lone "0" has no prefix removed and stays a digit.
  if (begin == end) return false;
  uint64_t v = 0;
  for (const char* p = begin; p != end; ++p) {
    const int digit = digitValue(*p, base == 16);
    // digitValue accepts 8 and 9 for any base, so the second test is what refuses "08" as octal.
    if (digit < 0 || static_cast<uint64_t>(digit) >= base) return false;
    // No 64-bit division: the target's runtime has none.
    if (__builtin_mul_overflow(v, base, &v) ||
        __builtin_add_overflow(v, static_cast<uint64_t>(digit), &v) ||
        v > limit) {
      return false;
    }
  }
  *value = v;
  return true;
}

// Looks at the first 32 characters only and accepts a longer span; what follows them is the
// caller's to judge. On failure `out` may be partly filled and unterminated.
bool readDigest(const char* s, size_t length, char out[33]) {
  constexpr size_t DIGITS = 32;
  if (length < DIGITS) return false;
  for (size_t i = 0; i < DIGITS; ++i) {
    if (digitValue(s[i], true) < 0) return false;
    out[i] =
        s[i] >= 'A' && s[i] <= 'F' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
  }
  out[DIGITS] = '\0';
  return true;
}

}  // namespace standin
