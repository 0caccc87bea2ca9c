// Formats with their arguments and the exact output the format engine gives
// for them. Self-contained (only <stdint.h>) so that both the host tests and
// the freestanding on-target check can walk the same table.
//
// The square brackets are ordinary text of the format and of the output;
// they show where each field begins and ends.
#ifndef IOP_UNITTESTS_SUPPORT_FORMAT_CASES_H
#define IOP_UNITTESTS_SUPPORT_FORMAT_CASES_H

#include <stdint.h>

namespace iop::cases {

// Which arguments follow the format, and in which field of FormatCase they
// are kept.
enum class ArgKind : uint8_t {
  None,      // no argument
  Int,       // int: `number`
  Unsigned,  // unsigned int: low 32 bits of `wide`
  Wide,      // unsigned long long: `wide`
  Pointer,   // void*: `wide` as an address
  String,    // const char*: `text` (may be null)
  TwoInts,   // int `number`, then int `second`
};

struct FormatCase {
  const char* format;
  ArgKind kind;
  int32_t number;
  int32_t second;
  uint64_t wide;
  const char* text;
  const char* expected;  // the whole output; none of it is NUL
};

constexpr FormatCase none(const char* format, const char* expected) {
  return {format, ArgKind::None, 0, 0, 0, nullptr, expected};
}
constexpr FormatCase withInt(const char* format, int32_t value,
                             const char* expected) {
  return {format, ArgKind::Int, value, 0, 0, nullptr, expected};
}
constexpr FormatCase withUnsigned(const char* format, uint32_t value,
                                  const char* expected) {
  return {format, ArgKind::Unsigned, 0, 0, value, nullptr, expected};
}
constexpr FormatCase withWide(const char* format, uint64_t value,
                              const char* expected) {
  return {format, ArgKind::Wide, 0, 0, value, nullptr, expected};
}
constexpr FormatCase withPointer(const char* format, uintptr_t address,
                                 const char* expected) {
  return {format, ArgKind::Pointer, 0, 0, address, nullptr, expected};
}
constexpr FormatCase withString(const char* format, const char* value,
                                const char* expected) {
  return {format, ArgKind::String, 0, 0, 0, value, expected};
}
constexpr FormatCase withTwoInts(const char* format, int32_t first,
                                 int32_t second, const char* expected) {
  return {format, ArgKind::TwoInts, first, second, 0, nullptr, expected};
}

inline constexpr FormatCase FORMAT_CASES[] = {
    withInt("[%5d]", 42, "[   42]"),
    withInt("[%-5d]", 42, "[42   ]"),
    withInt("[%05d]", -42, "[-0042]"),
    withInt("[%5d]", -42, "[  -42]"),
    withInt("[%+05d]", 5, "[+0005]"),
    withInt("[%-05d]", 42, "[42   ]"),
    withInt("[%00005d]", 7, "[00007]"),
    withInt("[%-0+#5d]", 7, "[+7   ]"),
    withInt("[%3d]", 12345, "[12345]"),
    withInt("[%d]", 0, "[0]"),
    withInt("[%d]", INT32_MIN, "[-2147483648]"),
    withUnsigned("[%u]", 4294967295u, "[4294967295]"),
    withUnsigned("[%+u]", 5, "[+5]"),
    withUnsigned("[%x]", 0, "[0]"),
    withUnsigned("[%X]", 0xABC, "[ABC]"),
    withUnsigned("[%#x]", 0, "[0]"),
    withUnsigned("[%#X]", 0x1F, "[0X1F]"),
    withUnsigned("[%#06x]", 0x1F, "[0x001f]"),
    withUnsigned("[%#6x]", 0x1F, "[  0x1f]"),
    withUnsigned("[%-#6x]", 0x1F, "[0x1f  ]"),
    withUnsigned("[%#05x]", 0, "[00000]"),
    withUnsigned("[%-5x]", 0xAB, "[ab   ]"),
    withUnsigned("[%02x]", 0x0A, "[0a]"),
    withUnsigned("[%02x]", 0x1AB, "[1ab]"),
    withUnsigned("[%+x]", 5, "[5]"),
    withWide("[%llx]", 0x0123456789ABCDEFull, "[123456789abcdef]"),
    withWide("[%#llx]", 0x100000000ull, "[0x100000000]"),
    withUnsigned("[%lllx]", 0x1F, "[1f]"),
    withPointer("[%p]", 0, "[(nil)]"),
    withPointer("[%8p]", 0, "[   (nil)]"),
    withPointer("[%-8p]", 0, "[(nil)   ]"),
    withPointer("[%08p]", 0, "[   (nil)]"),
    withPointer("[%p]", 0x1234, "[0x1234]"),
    withPointer("[%010p]", 0x1234, "[0x00001234]"),
    withPointer("[%-10p]", 0x1234, "[0x1234    ]"),
    withInt("[%c]", 0x141, "[A]"),
    withInt("[%03c]", 'A', "[  A]"),
    withInt("[%-3c]", 'A', "[A  ]"),
    withString("[%s]", nullptr, "[(null)]"),
    withString("[%-8s]", "ab", "[ab      ]"),
    withString("[%08s]", "ab", "[      ab]"),
    withString("[%1s]", "ab", "[ab]"),
    none("[%%]", "[%]"),
    none("[%5%]", "[%]"),
    none("[%.3s]", "[.3s]"),
    none("[% d]", "[ d]"),
    none("[%5-d]", "[-d]"),
    withInt("[%ld]", 7, "[7]"),
    withTwoInts("[%lld,%d]", 7, 9, "[7,9]"),
};

// Formats that end inside a conversion specification. Each gives 'a', 'b'
// and one NUL character (three characters in all), then the single flush.
inline constexpr const char* UNTERMINATED_FORMATS[] = {"ab%", "ab%-5", "ab%l"};

}  // namespace iop::cases

#endif
