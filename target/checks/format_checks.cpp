// The format engine's table of cases (shared with the host tests), run
// through the runtime's snprintf on the big-endian processor, with its
// arguments passed as this processor's calling convention passes them
// (64-bit values in register pairs and aligned stack slots).
#include <stdarg.h>

#include "libc/stdio.h"
#include "target/checks/check.h"
#include "unittests/support/format_cases.h"

namespace iop::checks {
namespace {

constexpr const char* GROUP = "format";

size_t textLength(const char* text) {
  size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

// snprintf with formats that are not literals: the table's.
int formatInto(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = vsnprintf(buffer, size, format, args);
  va_end(args);
  return result;
}

int formatCase(const cases::FormatCase& c, char* buffer, size_t size) {
  switch (c.kind) {
    case cases::ArgKind::None:
      return formatInto(buffer, size, c.format);
    case cases::ArgKind::Int:
      return formatInto(buffer, size, c.format, static_cast<int>(c.number));
    case cases::ArgKind::Unsigned:
      return formatInto(buffer, size, c.format,
                        static_cast<unsigned int>(c.wide));
    case cases::ArgKind::Wide:
      return formatInto(buffer, size, c.format,
                        static_cast<unsigned long long>(c.wide));
    case cases::ArgKind::Pointer:
      return formatInto(
          buffer, size, c.format,
          reinterpret_cast<void*>(static_cast<uintptr_t>(c.wide)));
    case cases::ArgKind::String:
      return formatInto(buffer, size, c.format, c.text);
    case cases::ArgKind::TwoInts:
      return formatInto(buffer, size, c.format, static_cast<int>(c.number),
                        static_cast<int>(c.second));
  }
  return -1;
}

void checkTable() {
  int32_t index = 0;
  for (const cases::FormatCase& c : cases::FORMAT_CASES) {
    char buffer[128];
    const size_t length = textLength(c.expected);
    const int result = formatCase(c, buffer, sizeof buffer);
    expect(result == static_cast<int>(length) &&
               bytesEqual(buffer, c.expected, length + 1),
           GROUP, c.format, index);
    ++index;
  }
}

// A format that ends inside a conversion gives 'a', 'b' and a NUL.
void checkUnterminated() {
  int32_t index = 0;
  for (const char* format : cases::UNTERMINATED_FORMATS) {
    char buffer[8];
    for (char& ch : buffer) ch = 'x';
    const int result = formatInto(buffer, sizeof buffer, format);
    expect(result == 3 && bytesEqual(buffer, "ab\0\0x", 5), GROUP,
           "format ending inside a conversion", index);
    ++index;
  }
}

// The bounded string sink: what is left in the buffer, and the result.
void checkBounds() {
  struct Case {
    size_t size;
    const char* format;
    int argument;
    const char* left;  // null: the buffer is untouched
    int result;
  };
  constexpr Case kCases[] = {
      {10, "hello", 0, "hello", 5}, {5, "hello", 0, "hell", 5},
      {1, "hello", 0, "", 5},       {0, "hello", 0, nullptr, 5},
      {4, "%d", 12345, "123", 5},   {4, "", 0, "", 0},
  };
  int32_t index = 0;
  for (const Case& c : kCases) {
    char buffer[16];
    for (char& ch : buffer) ch = 'x';
    const int result = formatInto(buffer, c.size, c.format, c.argument);
    bool ok = result == c.result;
    if (c.left == nullptr) {
      ok = ok && buffer[0] == 'x';
    } else {
      ok = ok && bytesEqual(buffer, c.left, textLength(c.left) + 1) &&
           buffer[c.size] == 'x';
    }
    expect(ok, GROUP, "snprintf bounds", index);
    ++index;
  }
  expect(formatInto(nullptr, 0, "hello") == 5, GROUP,
         "size 0 with a null buffer");
}

// Widths past a few thousand are exact: the whole length comes back, and
// the field begins with its padding.
void checkWideFields() {
  struct Case {
    const char* format;
    int result;
    const char* begins;
  };
  constexpr Case kCases[] = {
      {"%4097d", 4097, "   "},
      {"%-4097d", 4097, "7  "},
      {"%065536d", 65536, "000"},
  };
  int32_t index = 0;
  for (const Case& c : kCases) {
    char buffer[4];
    const int result = formatInto(buffer, sizeof buffer, c.format, 7);
    expect(result == c.result && bytesEqual(buffer, c.begins, 4), GROUP,
           "wide field", index);
    ++index;
  }
}

}  // namespace

void checkFormats() {
  checkTable();
  checkUnterminated();
  checkBounds();
  checkWideFields();
}

}  // namespace iop::checks
