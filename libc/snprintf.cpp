// Bounded string formatting: the output goes into the caller's buffer, cut
// short to fit, always terminated when the buffer has room for anything, and
// the result is the length of the whole output.
#include "libc/stdio.h"

namespace iop {
namespace {

// The string sink. Characters are stored only below `capacity`; `produced`
// counts every character, stored or not.
struct StringSink {
  OutputSink sink;  // writeChar = __strWritec, flushOut = __strFlush
  char* dest;
  size_t produced;
  size_t capacity;
};

}  // namespace

static void __strWritec(OutputSink* sink, int ch) {
  StringSink* string = reinterpret_cast<StringSink*>(sink);
  if (string->produced < string->capacity) {
    string->dest[string->produced] = static_cast<char>(ch);
  }
  ++string->produced;
}

static void __strFlush(OutputSink* sink) {
  StringSink* string = reinterpret_cast<StringSink*>(sink);
  if (string->capacity == 0) return;
  if (string->produced < string->capacity) {
    string->dest[string->produced] = '\0';
  } else {
    string->dest[string->capacity - 1] = '\0';
  }
}

int vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
  StringSink string;
  string.sink.writeChar = __strWritec;
  string.sink.flushOut = __strFlush;
  string.dest = buffer;
  string.produced = 0;
  string.capacity = size;
  __printf(&string.sink, format, args);
  // An output longer than INT_MAX characters wraps here (the conversion is
  // modular); the buffer is right all the same.
  return static_cast<int>(string.produced);
}

int snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int produced = vsnprintf(buffer, size, format, args);
  va_end(args);
  return produced;
}

}  // namespace iop
