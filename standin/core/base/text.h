// A bounded line builder for the core's diagnostics and trace lines: no
// allocation, no host C library. Text that does not fit is cut short.
#ifndef STANDIN_CORE_BASE_TEXT_H
#define STANDIN_CORE_BASE_TEXT_H

#include <stddef.h>
#include <stdint.h>

namespace standin {

struct Text {
  char* buffer;
  size_t capacity;  // bytes of buffer, room for the NUL included
  size_t length;
};

// An empty text over buffer. A text of capacity 0 takes nothing and costs
// next to nothing: a line that will not be shown is built that way.
inline Text textOver(char* buffer, size_t capacity) {
  if (capacity > 0) buffer[0] = '\0';
  return Text{buffer, capacity, 0};
}

// The work behind the functions below, for texts that take something.
void textPutString(Text* text, const char* s);
void textPutCharacter(Text* text, char c);
void textPutByteSpan(Text* text, const char* s, size_t length);
void textPutDecimalNumber(Text* text, int64_t value);
void textPutUnsignedNumber(Text* text, uint64_t value);
void textPutHexNumber(Text* text, uint32_t value, uint32_t digits);
void textPutHexDigitSpan(Text* text, uint32_t value, uint32_t digits);
void textPutEscapedSpan(Text* text, const char* s, size_t length);

inline void textPut(Text* text, const char* s) {
  if (text->capacity != 0) textPutString(text, s);
}
inline void textPutChar(Text* text, char c) {
  if (text->capacity != 0) textPutCharacter(text, c);
}
// At most `length` bytes of s.
inline void textPutBytes(Text* text, const char* s, size_t length) {
  if (text->capacity != 0) textPutByteSpan(text, s, length);
}
inline void textPutDecimal(Text* text, int64_t value) {
  if (text->capacity != 0) textPutDecimalNumber(text, value);
}
// Any 64-bit value without a sign, 0 to 18446744073709551615.
inline void textPutUnsigned(Text* text, uint64_t value) {
  if (text->capacity != 0) textPutUnsignedNumber(text, value);
}
// "0x" and at least `digits` lower-case hex digits.
inline void textPutHex(Text* text, uint32_t value, uint32_t digits) {
  if (text->capacity != 0) textPutHexNumber(text, value, digits);
}
// Lower-case hex digits only, exactly `digits` of them.
inline void textPutHexDigits(Text* text, uint32_t value, uint32_t digits) {
  if (text->capacity != 0) textPutHexDigitSpan(text, value, digits);
}
// The bytes as C-style text: \n, \t, \\, \" and \xNN for every other byte
// below 0x20 or above 0x7e.
inline void textPutEscaped(Text* text, const char* s, size_t length) {
  if (text->capacity != 0) textPutEscapedSpan(text, s, length);
}

// The value of a decimal digit, or with `hex` of a hex digit of either
// case; -1 for any other character.
int digitValue(char c, bool hex);

// How readNumber reads a number.
enum class NumberForm : uint8_t {
  Decimal,       // decimal digits only
  DecimalOrHex,  // or hex digits of either case after 0x or 0X
  CLiteral,      // or, after a leading 0, octal digits (a C literal)
};

// The whole of [begin, end) as an unsigned number of `form`, at most
// `limit`, into *value. False, leaving *value, when it is empty, holds
// anything else or is above the limit (no sign is taken; leading zeros are).
bool readNumber(const char* begin, const char* end, NumberForm form,
                uint64_t limit, uint64_t* value);

// A digest's 32 hex digits at the start of [s, s + length), of either case:
// copied in lower case into out with a NUL after them. False when fewer
// than 32 bytes or a byte among them is not a hex digit.
bool readDigest(const char* s, size_t length, char out[33]);

size_t stringLength(const char* s);
bool stringEqual(const char* a, const char* b);
// a starts with prefix.
bool startsWith(const char* a, const char* prefix);

}  // namespace standin

#endif
