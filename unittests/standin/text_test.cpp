// The core's one number reader and one digest reader, against the host C
// library's strtoull on every form and edge.
#include "standin/core/base/text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace standin {
namespace {

// What strtoull says of the whole text in `base` (0: a C literal), with the
// forms readNumber does not take (signs, spaces) refused first.
bool reference(const std::string& text, NumberForm form, uint64_t limit,
               uint64_t* value) {
  // strtoull itself skips leading spaces and takes a sign, reading "-1" as 2^64 - 1, so these are
  // refused before it sees them.
  if (text.empty() || text.find_first_of("+- \t") != std::string::npos) {
    return false;
  }
  const bool hexPrefix =
      text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  int base = 10;
  if (form == NumberForm::CLiteral) base = 0;
  // Base 0 would read a leading 0 as octal, so this form picks its base by the prefix: "0777" is
  // 777 here but 511 as a C literal.
  if (form == NumberForm::DecimalOrHex) base = hexPrefix ? 16 : 10;
  // strtoull takes "0x" alone as 0 followed by an x: not a number here.
  if (form != NumberForm::Decimal && hexPrefix && text.size() == 2) {
    return false;
  }
  // strtoull sets errno on overflow but never clears it, so an ERANGE left by an earlier text
  // would refuse this one.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, base);
  // Refuses an overflow, such as 2^64, text left over, such as the 8 of "08" in base 0, and a
  // value above the limit; the limit itself passes. A refusal leaves *value as it was.
  if (errno != 0 || *end != '\0' || v > limit) return false;
  *value = v;
  return true;
}

TEST(ReadNumber, AgreesWithTheCLibraryInEveryForm) {
  const char* texts[] = {"0",
                         "7",
                         "007",
                         "08",
                         "0x",
                         "0X",
                         "0x0",
                         "0x1f",
                         "0X1F",
                         "0xg",
                         "1f",
                         "12a",
                         "4294967295",
                         "4294967296",
                         "18446744073709551615",
                         "18446744073709551616",
                         "0xffffffffffffffff",
                         "0x10000000000000000",
                         "9223372036854775807",
                         "9223372036854775808",
                         "0777",
                         "01777777777777777777777",
                         "",
                         "-1",
                         "+1",
                         " 1",
                         "1 "};
  const NumberForm forms[] = {NumberForm::Decimal, NumberForm::DecimalOrHex,
                              NumberForm::CLiteral};
  // The texts 4294967295 and 9223372036854775807 each equal a limit and are followed by one more,
  // so both sides of the bound are tried.
  const uint64_t limits[] = {~0ull, 0x7FFFFFFFFFFFFFFFull, 0xFFFFFFFFull, 100};
  for (const char* text : texts) {
    for (const NumberForm form : forms) {
      for (const uint64_t limit : limits) {
        // Both start from the same number, so a refused text must leave `got` untouched for the
        // last check to hold.
        uint64_t got = 12345;
        uint64_t want = 12345;
        const bool read =
            readNumber(text, text + std::strlen(text), form, limit, &got);
        const bool expected = reference(text, form, limit, &want);
        EXPECT_EQ(read, expected)
            << "'" << text << "' form " << static_cast<int>(form) << " limit "
            << limit;
        EXPECT_EQ(got, want) << "'" << text << "'";
      }
    }
  }
}

TEST(ReadNumber, ReadsOnlyItsSpan) {
  const char text[] = "12345";
  uint64_t value = 0;
  // A digit follows the span, so a reader that ignored the end pointer would give 12345.
  ASSERT_TRUE(readNumber(text, text + 3, NumberForm::Decimal, ~0ull, &value));
  EXPECT_EQ(value, 123u);
  EXPECT_FALSE(readNumber(text, text, NumberForm::Decimal, ~0ull, &value));
}

TEST(ReadDigest, ThirtyTwoHexDigitsInLowerCase) {
  char out[33];
  // With no NUL left in `out`, the comparison below holds only if readDigest ends the 32 digits
  // with one.
  std::memset(out, 'z', sizeof out);
  const std::string upper = "C0AF631CB2EFB1C47E7BEEEB8D7A5B39";
  ASSERT_TRUE(readDigest(upper.c_str(), upper.size(), out));
  EXPECT_EQ(std::string(out), "c0af631cb2efb1c47e7beeeb8d7a5b39");
  const std::string longer = upper + "  file";
  EXPECT_TRUE(readDigest(longer.c_str(), longer.size(), out))
      << "the digest starts the span";
  EXPECT_FALSE(readDigest(upper.c_str(), 31, out)) << "short";
  std::string bad = upper;
  // Spoils the last of the 32 digits, so a reader that checked just the first ones would be
  // caught.
  bad[31] = 'g';
  EXPECT_FALSE(readDigest(bad.c_str(), bad.size(), out));
}

}  // namespace
}  // namespace standin
