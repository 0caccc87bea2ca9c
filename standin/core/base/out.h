// A buffered writer over a sink that takes bytes: the run's files (the
// mapfile, the JSON report, the SVG picture) and the runner's own lines
// are written through it. Freestanding: it runs in the emulator image too.
#ifndef STANDIN_CORE_BASE_OUT_H
#define STANDIN_CORE_BASE_OUT_H

#include <stddef.h>
#include <stdint.h>

namespace standin {

// Where the writers' bytes go. A sink cannot fail: what is behind it notes
// a write error itself (the platform, which drops the file afterwards; a
// runner's line, which keeps the error and writes no more).
struct OutputStream {
  void (*write)(void* context, const char* bytes, size_t length);
  void* context;
};

// A buffered writer over an OutputStream; flush it before it goes away.
struct Out {
  OutputStream sink;
  size_t used;
  char buffer[512];
};
void outBegin(Out* out, OutputStream sink);
void outFlush(Out* out);
inline void outChar(Out* out, char c) {
  if (out->used == sizeof out->buffer) outFlush(out);
  out->buffer[out->used++] = c;
}
void outBytes(Out* out, const char* s, size_t length);
void outStringSlow(Out* out, const char* s);
// Bytes that fit the buffer go straight in; the writers put mostly short
// constant strings, whose length the compiler knows, so that those cost a
// few stores each (the report and the picture are mostly such strings).
inline void outFew(Out* out, const char* s, size_t length) {
  if (length <= sizeof out->buffer - out->used) {
    char* to = out->buffer + out->used;
    for (size_t i = 0; i < length; ++i) to[i] = s[i];
    out->used += length;
  } else {
    outBytes(out, s, length);
  }
}
inline void outString(Out* out, const char* s) {
  if (__builtin_constant_p(__builtin_strlen(s))) {
    outFew(out, s, __builtin_strlen(s));
  } else {
    outStringSlow(out, s);
  }
}
void outDecimal(Out* out, uint64_t value);
// "0x" and `digits` hex digits at least (lower case unless `upper`).
void outHex(Out* out, uint32_t value, uint32_t digits, bool upper = false);

}  // namespace standin

#endif
