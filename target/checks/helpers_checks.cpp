// The compiler's helper routines that the runtime supplies in place of
// libgcc (libc/arm/), called the way the compiler calls them: / and % on
// values the compiler cannot see, and memset. The expected quotients and
// remainders are worked out by the compiler itself while it builds the
// tables (constant evaluation), so they do not come from the code under
// test.
#include "libc/arm/helpers.h"
#include "target/checks/check.h"

namespace iop::checks {
namespace {

constexpr const char* GROUP = "helpers";

struct UnsignedCase {
  uint32_t n, d, quotient, remainder;
};
struct SignedCase {
  int32_t n, d, quotient, remainder;
};

constexpr UnsignedCase unsignedCase(uint32_t n, uint32_t d) {
  return {n, d, n / d, n % d};
}
constexpr SignedCase signedCase(int32_t n, int32_t d) {
  return {n, d, n / d, n % d};
}

// Edges: zero and one, equal operands, a dividend below the divisor, top
// bits set, quotients of one bit and of all 32.
constexpr UnsignedCase UNSIGNED_EDGES[] = {
    unsignedCase(0, 1),
    unsignedCase(1, 1),
    unsignedCase(7, 2),
    unsignedCase(10, 10),
    unsignedCase(9, 10),
    unsignedCase(12345, 10),
    unsignedCase(4294967295u, 1),
    unsignedCase(4294967295u, 2),
    unsignedCase(4294967295u, 10),
    unsignedCase(4294967295u, 16),
    unsignedCase(4294967295u, 4294967295u),
    unsignedCase(4294967294u, 4294967295u),
    unsignedCase(1, 4294967295u),
    unsignedCase(0x80000000u, 3),
    unsignedCase(0x80000000u, 0x80000000u),
    unsignedCase(0x7FFFFFFFu, 0x80000000u),
    unsignedCase(0x12345678u, 0x1234u),
    unsignedCase(0xFFFF0000u, 0xFFFFu),
};

constexpr SignedCase SIGNED_EDGES[] = {
    signedCase(0, 1),
    signedCase(7, 2),
    signedCase(-7, 2),
    signedCase(7, -2),
    signedCase(-7, -2),
    signedCase(-1, 10),
    signedCase(1, -1),
    signedCase(2147483647, 1),
    signedCase(2147483647, -1),
    signedCase(-2147483647 - 1, 1),
    signedCase(-2147483647 - 1, 2),
    signedCase(-2147483647 - 1, -2147483647 - 1),
    signedCase(-2147483647 - 1, 2147483647),
    signedCase(2147483647, -2147483647 - 1),
    signedCase(-123456789, 1000),
};

// Pseudo-random operands of every size: a dividend and a divisor shifted
// right by a varying amount, so quotients of every length come up.
constexpr uint32_t GENERATED_COUNT = 96;

constexpr uint32_t nextRandom(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state;
}

struct GeneratedCases {
  UnsignedCase unsignedCases[GENERATED_COUNT];
  SignedCase signedCases[GENERATED_COUNT];
};

constexpr GeneratedCases generateCases() {
  GeneratedCases cases{};
  uint32_t state = 0x2545F491u;
  for (uint32_t i = 0; i < GENERATED_COUNT; ++i) {
    const uint32_t n = nextRandom(state) >> (nextRandom(state) % 8);
    uint32_t d = nextRandom(state) >> (nextRandom(state) % 32);
    if (d == 0) d = 1;
    cases.unsignedCases[i] = unsignedCase(n, d);
    int32_t sn = static_cast<int32_t>(n);
    int32_t sd = static_cast<int32_t>(d);
    if (sn == -2147483647 - 1 && sd == -1) sd = 1;  // no overflow here
    cases.signedCases[i] = signedCase(sn, sd);
  }
  return cases;
}

constexpr GeneratedCases GENERATED = generateCases();

// Operands pass through volatile objects, so the compiler cannot fold the
// operation and calls the helper.
void checkUnsigned(const UnsignedCase& c, int32_t index) {
  volatile uint32_t n = c.n;
  volatile uint32_t d = c.d;
  expect(n / d == c.quotient, GROUP, "unsigned /", index);
  expect(n % d == c.remainder, GROUP, "unsigned %", index);
  const uint64_t both = __aeabi_uidivmod(n, d);
  expect(static_cast<uint32_t>(both >> 32) == c.quotient &&
             static_cast<uint32_t>(both) == c.remainder,
         GROUP, "__aeabi_uidivmod", index);
}

void checkSigned(const SignedCase& c, int32_t index) {
  volatile int32_t n = c.n;
  volatile int32_t d = c.d;
  expect(n / d == c.quotient, GROUP, "signed /", index);
  expect(n % d == c.remainder, GROUP, "signed %", index);
  const uint64_t both = __aeabi_idivmod(n, d);
  expect(static_cast<int32_t>(both >> 32) == c.quotient &&
             static_cast<int32_t>(both) == c.remainder,
         GROUP, "__aeabi_idivmod", index);
}

void checkDivision() {
  int32_t index = 0;
  for (const UnsignedCase& c : UNSIGNED_EDGES) checkUnsigned(c, index++);
  for (const UnsignedCase& c : GENERATED.unsignedCases) {
    checkUnsigned(c, index++);
  }
  index = 0;
  for (const SignedCase& c : SIGNED_EDGES) checkSigned(c, index++);
  for (const SignedCase& c : GENERATED.signedCases) checkSigned(c, index++);

  // The two cases C leaves undefined, with the results the helpers give.
  const uint64_t wrapped = __aeabi_idivmod(-2147483647 - 1, -1);
  expect(wrapped == (uint64_t{0x80000000u} << 32), GROUP,
         "INT_MIN / -1 wraps to INT_MIN, remainder 0");

  struct ByZero {
    uint32_t n, unsignedQuotient;
    int32_t signedQuotient;
  };
  constexpr ByZero kByZero[] = {
      {0, 0, 0},
      {5, 0xFFFFFFFFu, 2147483647},
      {0xFFFFFFFBu, 0xFFFFFFFFu, -2147483647 - 1},  // -5 when signed
  };
  index = 0;
  for (const ByZero& c : kByZero) {
    const uint64_t u = __aeabi_uidivmod(c.n, 0);
    expect(u == ((uint64_t{c.unsignedQuotient} << 32) | c.n), GROUP,
           "unsigned division by zero", index);
    expect(__aeabi_uidiv(c.n, 0) == c.unsignedQuotient, GROUP,
           "__aeabi_uidiv by zero", index);
    const uint64_t s = __aeabi_idivmod(static_cast<int32_t>(c.n), 0);
    expect(
        s == ((uint64_t{static_cast<uint32_t>(c.signedQuotient)} << 32) | c.n),
        GROUP, "signed division by zero", index);
    expect(__aeabi_idiv(static_cast<int32_t>(c.n), 0) == c.signedQuotient,
           GROUP, "__aeabi_idiv by zero", index);
    ++index;
  }
}

// memset at every alignment and for short lengths, with guard bytes on both
// sides; only the low 8 bits of the value are stored.
void checkMemset() {
  int32_t index = 0;
  for (uint32_t offset = 0; offset < 4; ++offset) {
    for (uint32_t length = 0; length <= 9; ++length, ++index) {
      alignas(4) unsigned char buffer[16];
      for (unsigned char& byte : buffer) byte = 0xEE;
      void* result = memset(buffer + offset, 0x1A5, length);
      bool ok = result == buffer + offset;
      for (uint32_t i = 0; i < sizeof buffer; ++i) {
        const bool inside = i >= offset && i < offset + length;
        ok = ok && buffer[i] == (inside ? 0xA5 : 0xEE);
      }
      expect(ok, GROUP, "memset", index);
    }
  }
}

// An aggregate large enough that the compiler zero-initialises it with a
// call of memset.
struct Large {
  uint32_t words[64];
};

[[gnu::noinline]] void clearLarge(Large* large) { *large = Large{}; }

void checkZeroInitialisation() {
  Large large;
  for (uint32_t& word : large.words) word = 0xDEADBEEFu;
  clearLarge(&large);
  bool ok = true;
  for (uint32_t word : large.words) ok = ok && word == 0;
  expect(ok, GROUP, "zero-initialisation of a large aggregate");
}

}  // namespace

void checkHelpers() {
  checkDivision();
  checkMemset();
  checkZeroInitialisation();
}

}  // namespace iop::checks
