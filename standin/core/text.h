// A bounded line builder for the core's diagnostics and trace lines: no
// allocation, no host C library. Text that does not fit is cut short.
#ifndef STANDIN_CORE_TEXT_H
#define STANDIN_CORE_TEXT_H

#include <stddef.h>
#include <stdint.h>

namespace standin {

struct Text {
  char* buffer;
  size_t capacity;  // bytes of buffer, room for the NUL included
  size_t length;
};

// An empty text over buffer (capacity at least 1).
Text textOver(char* buffer, size_t capacity);
void textPut(Text* text, const char* s);
void textPutChar(Text* text, char c);
// At most `length` bytes of s.
void textPutBytes(Text* text, const char* s, size_t length);
void textPutDecimal(Text* text, int64_t value);
// "0x" and at least `digits` lower-case hex digits.
void textPutHex(Text* text, uint32_t value, uint32_t digits);
// Lower-case hex digits only, exactly `digits` of them.
void textPutHexDigits(Text* text, uint32_t value, uint32_t digits);
// The bytes as C-style text: \n, \t, \\, \" and \xNN for every other byte
// below 0x20 or above 0x7e.
void textPutEscaped(Text* text, const char* s, size_t length);

size_t stringLength(const char* s);
bool stringEqual(const char* a, const char* b);
// a starts with prefix.
bool startsWith(const char* a, const char* prefix);

}  // namespace standin

#endif
