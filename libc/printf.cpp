// The format engine and the console print functions.
//
// __printf walks a format and hands every output character to the sink's
// writeChar, one call per character, then calls flushOut once. The console
// sink behind printf gathers characters into chunks of up to 15 and hands
// each chunk to the debug console through SYS_WRITE0.
#include "libc/stdio.h"
#include "libc/stdio/vio.h"
#include "libc/string.h"

namespace iop {
namespace {

// Digits are built here: at most 16 hex or 10 decimal digits and a NUL.
constexpr size_t kDigitBufferSize = 24;

// Widths are exact up to the largest signed 32-bit value. A width whose
// digits go past it is held there (saturates) instead of wrapping: a field
// is never cut short, and the running sum never overflows.
constexpr int32_t WIDTH_LIMIT = 0x7FFFFFFF;

// A string argument is measured up to this many characters for its padding;
// the whole string is written whatever its length.
constexpr size_t STRING_MEASURE_LIMIT = 1024;

// An empty lead or body: nothing to write.
constexpr const char* kNoLead = "";

}  // namespace

// Passes each character of `text` to the sink, without the terminating NUL.
static void __writes(OutputSink* sink, const char* text) {
  for (; *text != '\0'; ++text) {
    sink->writeChar(sink, static_cast<unsigned char>(*text));
  }
}

// Passes `ch` to the sink `count` times, one writeChar call each: padding
// streams through the sink like any other output, nothing is buffered, so
// a field of any width costs no memory. The writer and the character are
// read once, outside the loop.
static void PAD(OutputSink* sink, uint32_t count, int ch) {
  void (*const writeChar)(OutputSink*, int) = sink->writeChar;
  const int padChar = ch & 0xFF;
  for (; count > 0; --count) writeChar(sink, padChar);
}

void __printf(OutputSink* sink, const char* format, va_list args) {
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(format);
  char digits[kDigitBufferSize];

  for (;;) {
    int ch = *cursor++;
    if (ch == '\0') break;
    if (ch != '%') {
      sink->writeChar(sink, ch);
      continue;
    }

    bool alternate = false;
    bool plus = false;
    bool leftJustify = false;
    bool zeroPad = false;
    int32_t width = 0;
    uint32_t lengthLetters = 0;  // counts up to 3: only "exactly two" matters

    for (ch = *cursor;; ch = *++cursor) {
      if (ch == '#') {
        alternate = true;
      } else if (ch == '+') {
        plus = true;
      } else if (ch == '-') {
        leftJustify = true;
      } else if (ch == '0') {
        zeroPad = true;
      } else {
        break;
      }
    }
    for (; ch >= '0' && ch <= '9'; ch = *++cursor) {
      // The sum in 64 bits cannot overflow (width <= WIDTH_LIMIT); a
      // multiply, no division, which the target would make a library call.
      const uint64_t next = static_cast<uint64_t>(width) * 10u +
                            static_cast<uint64_t>(ch - '0');
      width = next > WIDTH_LIMIT ? WIDTH_LIMIT : static_cast<int32_t>(next);
    }
    for (; ch == 'l'; ch = *++cursor) {
      if (lengthLetters < 3) ++lengthLetters;
    }

    if (ch == '\0') {
      // The format ended inside a specification: its terminator is the
      // conversion character, written like any unknown one, and the run
      // ends here without reading past it.
      sink->writeChar(sink, '\0');
      break;
    }
    ++cursor;

    // Each conversion describes its field: a lead (sign or prefix) and a
    // body, which is either a NUL-terminated text or the single character
    // `bodyChar`; `length` is what the width is compared with.
    const char* lead = kNoLead;
    int32_t leadLength = 0;
    const char* body = kNoLead;
    int bodyChar = -1;
    int32_t length = 0;
    bool zeroFill = false;

    if (ch == 'd' || ch == 'u') {
      uint32_t magnitude;
      if (ch == 'd') {
        const int value = va_arg(args, int);
        magnitude = static_cast<uint32_t>(value);
        if (value < 0) {
          magnitude = 0u - magnitude;
          lead = "-";
          leadLength = 1;
        }
      } else {
        magnitude = va_arg(args, unsigned int);
      }
      if (plus && leadLength == 0) {
        lead = "+";
        leadLength = 1;
      }
      char* out = digits + kDigitBufferSize - 1;
      *out = '\0';
      do {
        // magnitude / 10 as a multiply by the rounded-up reciprocal 2^35 / 10,
        // exact for every 32-bit value; a size-optimised build would call a
        // division routine for the plain quotient.
        const uint32_t quotient = static_cast<uint32_t>(
            (static_cast<uint64_t>(magnitude) * 0xCCCCCCCDu) >> 35);
        *--out = static_cast<char>('0' + (magnitude - quotient * 10));
        magnitude = quotient;
      } while (magnitude != 0);
      body = out;
      length =
          static_cast<int32_t>(strnlen(body, kDigitBufferSize)) + leadLength;
      zeroFill = zeroPad;
    } else if (ch == 'x' || ch == 'X' || ch == 'p') {
      // The value is kept as two 32-bit halves so that no 64-bit shift is
      // needed below.
      uint32_t high = 0;
      uint32_t low;
      if (lengthLetters == 2) {
        const uint64_t value = va_arg(args, unsigned long long);
        high = static_cast<uint32_t>(value >> 32);
        low = static_cast<uint32_t>(value);
      } else if (ch == 'p') {
        const uint64_t address =
            reinterpret_cast<uintptr_t>(va_arg(args, void*));
        high = static_cast<uint32_t>(address >> 32);  // 0 on the target
        low = static_cast<uint32_t>(address);
      } else {
        low = va_arg(args, unsigned int);
      }
      const bool isZero = (high | low) == 0;

      if (ch == 'p' && isZero) {
        body = "(nil)";
        length = static_cast<int32_t>(strnlen(body, STRING_MEASURE_LIMIT));
      } else {
        if (ch == 'p' || (alternate && !isZero)) {
          lead = ch == 'X' ? "0X" : "0x";
          leadLength = 2;
        }
        const int letterBase = ch == 'X' ? 'A' - 10 : 'a' - 10;
        char* out = digits;
        // Skip the leading zero groups (group 0 always prints), then write
        // the rest from the most significant down.
        int group = high != 0 ? 15 : 7;
        const uint32_t top = high != 0 ? high : low;
        while (group > 0 && (top >> ((group & 7) * 4)) == 0) --group;
        for (; group >= 0; --group) {
          const uint32_t word = group >= 8 ? high : low;
          const uint32_t nibble = (word >> ((group & 7) * 4)) & 0xF;
          *out++ = static_cast<char>(nibble < 10 ? '0' + nibble
                                                 : letterBase + nibble);
        }
        *out = '\0';
        body = digits;
        length =
            static_cast<int32_t>(strnlen(body, kDigitBufferSize)) + leadLength;
        zeroFill = zeroPad;
      }
    } else if (ch == 'c') {
      bodyChar = va_arg(args, int) & 0xFF;
      length = 1;
    } else if (ch == 's') {
      body = va_arg(args, const char*);
      if (body == nullptr) body = "(null)";
      length = static_cast<int32_t>(strnlen(body, STRING_MEASURE_LIMIT));
    } else {
      // Not a conversion this engine knows: the character stands for
      // itself, takes no argument and gets no padding.
      sink->writeChar(sink, ch);
      continue;
    }

    // Neither is negative (width <= WIDTH_LIMIT, length <= 1024), so the
    // difference cannot overflow.
    const uint32_t padding =
        width > length ? static_cast<uint32_t>(width - length) : 0;
    if (padding > 0 && !leftJustify && !zeroFill) PAD(sink, padding, ' ');
    __writes(sink, lead);
    if (padding > 0 && !leftJustify && zeroFill) PAD(sink, padding, '0');
    if (bodyChar >= 0) {
      sink->writeChar(sink, bodyChar);
    } else {
      __writes(sink, body);
    }
    if (padding > 0 && leftJustify) PAD(sink, padding, ' ');
  }

  sink->flushOut(sink);
}

namespace {

// The console sink: up to 15 pending characters and their terminator.
struct ConsoleSink {
  OutputSink sink;  // writeChar = __ioWritec, flushOut = __ioFlush
  char chunk[16];
  int32_t chunkLen;
  int32_t total;
};

constexpr int32_t kChunkCapacity = 15;

}  // namespace

static void __ioWritec(OutputSink* sink, int ch) {
  ConsoleSink* console = reinterpret_cast<ConsoleSink*>(sink);
  console->chunk[console->chunkLen] = static_cast<char>(ch);
  ++console->chunkLen;
  // Counted in unsigned arithmetic: an output of more than 2^31 characters
  // wraps the count instead of overflowing a signed integer.
  console->total =
      static_cast<int32_t>(static_cast<uint32_t>(console->total) + 1u);
  if (console->chunkLen == kChunkCapacity) sink->flushOut(sink);
}

static void __ioFlush(OutputSink* sink) {
  ConsoleSink* console = reinterpret_cast<ConsoleSink*>(sink);
  if (console->chunkLen == 0) return;
  console->chunk[console->chunkLen] = '\0';
  console->chunkLen = 0;
  __sys_write0(reinterpret_cast<uintptr_t>(console->chunk));
}

int vprintf(const char* format, va_list args) {
  ConsoleSink console;
  console.sink.writeChar = __ioWritec;
  console.sink.flushOut = __ioFlush;
  console.chunkLen = 0;
  console.total = 0;
  __printf(&console.sink, format, args);
  return console.total;
}

int printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int produced = vprintf(format, args);
  va_end(args);
  return produced;
}

}  // namespace iop
