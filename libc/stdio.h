// Formatted output: the format engine and the print functions behind it.
#ifndef IOP_LIBC_STDIO_H
#define IOP_LIBC_STDIO_H

#include <stdarg.h>

#include "libc/config.h"

namespace iop {

// Head of every output sink record. The engine hands each character to
// writeChar and calls flushOut once at the end of the format; both receive
// the address of the record they are members of.
struct OutputSink {
  void (*writeChar)(OutputSink* sink, int ch);
  void (*flushOut)(OutputSink* sink);
};

// The format engine: walks `format`, converting arguments from `args`, and
// passes every output character to `sink`.
void __printf(OutputSink* sink, const char* format, va_list args);

IOP_ENTRY int printf(const char* format, ...) IOP_PRINTF_FORMAT(1, 2);
IOP_ENTRY int vprintf(const char* format, va_list args);
IOP_ENTRY int snprintf(char* buffer, size_t size, const char* format, ...)
    IOP_PRINTF_FORMAT(3, 4);
IOP_ENTRY int vsnprintf(char* buffer, size_t size, const char* format,
                        va_list args);

}  // namespace iop

#endif
