// snprintf's string sink: what it stores for each buffer size, and that it
// stores nothing outside the buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libc/stdio.h"

namespace {

using namespace std::string_literals;

constexpr size_t GUARD_SIZE = 16;
// None of the expected outputs contains this value, so a stray write shows in the comparison, a
// stray NUL included.
constexpr unsigned char UNTOUCHED = 0xA5;

struct SizeCase {
  const char* name;
  size_t size;
  // Each entry fixes its own format and arguments; a lambda without captures converts to this
  // plain function pointer.
  int (*print)(char* buffer, size_t size);
  // The s suffix keeps written NULs in the count: "hello\0"s is six bytes, the text and its
  // terminator.
  std::string stored;  // the bytes stored from the buffer's start
  // The length of the uncut output without its terminator: "hello" in 5 bytes stores "hell" and a
  // NUL, and still gives 5.
  int result;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-zero-length"

const SizeCase SIZE_CASES[] = {
    {"fits", 10, [](char* b, size_t n) { return iop::snprintf(b, n, "hello"); },
     "hello\0"s, 5},
    {"one too short", 5,
     [](char* b, size_t n) { return iop::snprintf(b, n, "hello"); }, "hell\0"s,
     5},
    {"room for the terminator only", 1,
     [](char* b, size_t n) { return iop::snprintf(b, n, "hello"); }, "\0"s, 5},
    {"digits cut short", 4,
     [](char* b, size_t n) { return iop::snprintf(b, n, "%d", 12345); },
     "123\0"s, 5},
    {"size zero", 0,
     [](char* b, size_t n) { return iop::snprintf(b, n, "hello"); }, "", 5},
    {"empty format", 4,
     [](char* b, size_t n) { return iop::snprintf(b, n, ""); }, "\0"s, 0},
    {"format ending inside a specification", 8,
     [](char* b, size_t n) { return iop::snprintf(b, n, "ab%"); }, "ab\0\0"s,
     3},
    {"exactly fits", 6,
     [](char* b, size_t n) { return iop::snprintf(b, n, "hello"); }, "hello\0"s,
     5},
};

#pragma GCC diagnostic pop

TEST(StringSink, StoresWhatFitsAndNothingOutsideTheBuffer) {
  for (const SizeCase& c : SIZE_CASES) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> region(GUARD_SIZE + c.size + GUARD_SIZE,
                                      UNTOUCHED);
    // Copied before the print, so bytes inside the buffer but after the terminator must stay
    // untouched too: in "fits", buffer bytes 6 to 9.
    std::vector<unsigned char> expected = region;
    std::copy(c.stored.begin(), c.stored.end(), expected.begin() + GUARD_SIZE);
    char* buffer = reinterpret_cast<char*>(region.data() + GUARD_SIZE);
    EXPECT_EQ(c.print(buffer, c.size), c.result);
    EXPECT_EQ(region, expected);
  }
}

TEST(StringSink, SizeZeroAcceptsANullBuffer) {
  EXPECT_EQ(iop::snprintf(nullptr, 0, "hello"), 5);
  // Cutting must not stop the counting: "width" is 5, "=" is 1 and "4096" is 4, together 10.
  EXPECT_EQ(iop::snprintf(nullptr, 0, "%s=%d", "width", 4096), 10);
}

}  // namespace
