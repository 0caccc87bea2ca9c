// The format engine, seen through a sink that records every call made on it,
// and through snprintf; compared with the host C library where both agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "libc/stdio.h"
#include "unittests/support/format_cases.h"

namespace {

using iop::cases::ArgKind;
using iop::cases::FormatCase;

// A recorded run: each character passed to writeChar, and kFlush for each
// call of flushOut.
constexpr int kFlush = -1;
using Events = std::vector<int>;

struct Recorder {
  iop::OutputSink sink;
  Events* events;
};

void recordChar(iop::OutputSink* sink, int ch) {
  reinterpret_cast<Recorder*>(sink)->events->push_back(ch);
}

void recordFlush(iop::OutputSink* sink) {
  reinterpret_cast<Recorder*>(sink)->events->push_back(kFlush);
}

// Runs the engine on `format` and its arguments. Not format-checked, so the
// odd formats under test pass without a warning.
Events runEngine(const char* format, ...) {
  Events events;
  Recorder recorder{{recordChar, recordFlush}, &events};
  va_list args;
  va_start(args, format);
  iop::__printf(&recorder.sink, format, args);
  va_end(args);
  return events;
}

// What a run that writes `output` must look like: its characters as 0..255
// and one flush at the end.
Events charsThenFlush(const std::string& output) {
  Events events;
  for (const char ch : output) events.push_back(static_cast<unsigned char>(ch));
  events.push_back(kFlush);
  return events;
}

// Calls `call(format, arguments...)` with the case's arguments at their
// proper types.
template <typename Call>
auto withCaseArgs(const FormatCase& c, Call&& call) {
  switch (c.kind) {
    case ArgKind::kInt:
      return call(c.format, c.number);
    case ArgKind::kUnsigned:
      return call(c.format, static_cast<unsigned>(c.wide));
    case ArgKind::kWide:
      return call(c.format, static_cast<unsigned long long>(c.wide));
    case ArgKind::kPointer:  // only printed, never dereferenced
      return call(c.format,
                  reinterpret_cast<void*>(  // NOLINT(performance-no-int-to-ptr)
                      static_cast<uintptr_t>(c.wide)));
    case ArgKind::kString:
      return call(c.format, c.text);
    case ArgKind::kTwoInts:
      return call(c.format, c.number, c.second);
    case ArgKind::kNone:
      break;
  }
  return call(c.format);
}

// The formats below are data, not literals; some are deliberately outside
// the familiar language.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

TEST(FormatTable, EngineWritesEachCaseThenFlushesOnce) {
  for (const FormatCase& c : iop::cases::kFormatCases) {
    SCOPED_TRACE(c.format);
    const Events events = withCaseArgs(c, [](const char* format, auto... args) {
      return runEngine(format, args...);
    });
    EXPECT_EQ(events, charsThenFlush(c.expected));
  }
}

TEST(FormatTable, SnprintfStoresEachCaseAndReturnsItsLength) {
  for (const FormatCase& c : iop::cases::kFormatCases) {
    SCOPED_TRACE(c.format);
    char buffer[64];
    std::memset(buffer, 0x5A, sizeof buffer);
    const int result =
        withCaseArgs(c, [&buffer](const char* format, auto... args) {
          return iop::snprintf(buffer, sizeof buffer, format, args...);
        });
    EXPECT_EQ(result, static_cast<int>(std::strlen(c.expected)));
    EXPECT_STREQ(buffer, c.expected);
  }
}

// Formats built at random from the part of the language where this engine
// and the host C library agree, compared output for output, buffer byte for
// buffer byte (including truncation) and result for result.
//
// Left out, because the two differ or the C library leaves it undefined:
// %p (pointer width and "(nil)"), null %s ("(null)"), 'l' letters (two mean
// 64-bit only to x/X/p here), precision and '*' (printed as themselves
// here), the space flag and every other unsupported conversion character
// (printed as itself here), '+' on u (written here, ignored by C), '#' on
// anything but x/X, '0' on c and s (undefined in C), and widths above the
// engine's limit of 4096.
using Argument = std::variant<int, unsigned, const char*>;

struct RandomFormat {
  std::string format;
  Argument arguments[3];
};

class FormatGenerator {
 public:
  explicit FormatGenerator(uint32_t seed) : rng_(seed) {
    for (int i = 0; i < 16; ++i) strings_.push_back(literal(below(24)));
  }

  RandomFormat next() {
    RandomFormat result;
    for (Argument& argument : result.arguments) {
      result.format += literal(below(4));
      result.format += '%';
      const char conversion = "duxXcs"[below(6)];
      std::string flags;
      switch (conversion) {
        case 'd':
          flags = "-0+";
          break;
        case 'u':
          flags = "-0";
          break;
        case 'x':
        case 'X':
          flags = "-0#";
          break;
        default:
          flags = "-";
          break;
      }
      std::shuffle(flags.begin(), flags.end(), rng_);
      for (const char flag : flags) {
        if (below(3) == 0) result.format += flag;
      }
      if (below(2) == 0) result.format += std::to_string(1 + below(40));
      result.format += conversion;
      argument = argumentFor(conversion);
    }
    result.format += literal(below(4));
    return result;
  }

  size_t bufferSize() {
    switch (below(4)) {
      case 0:
        return below(3);  // 0, 1 or 2: almost nothing fits
      case 1:
        return below(64);
      default:
        return 256;  // everything fits
    }
  }

 private:
  uint32_t below(uint32_t bound) {
    return std::uniform_int_distribution<uint32_t>(0, bound - 1)(rng_);
  }

  // Any byte but NUL and '%'.
  std::string literal(uint32_t length) {
    std::string text;
    while (text.size() < length) {
      const char ch = static_cast<char>(1 + below(255));
      if (ch != '%') text += ch;
    }
    return text;
  }

  // Values of every magnitude, not only ten-digit ones.
  uint32_t anyMagnitude() { return static_cast<uint32_t>(rng_()) >> below(32); }

  Argument argumentFor(char conversion) {
    switch (conversion) {
      case 'd': {
        const uint32_t magnitude = anyMagnitude();
        return below(2) == 0 ? static_cast<int>(magnitude)
                             : static_cast<int>(0u - magnitude);
      }
      case 'u':
      case 'x':
      case 'X':
        return static_cast<unsigned>(anyMagnitude());
      case 'c':
        return static_cast<int>(below(0x200));  // NUL and above 255 included
      default:
        return strings_[below(static_cast<uint32_t>(strings_.size()))].c_str();
    }
  }

  std::mt19937 rng_;
  std::vector<std::string> strings_;
};

TEST(FormatDifferential, AgreesWithHostSnprintf) {
  FormatGenerator generator(0x1F2E3D4C);
  for (int round = 0; round < 4000; ++round) {
    const RandomFormat random = generator.next();
    const size_t size = generator.bufferSize();
    SCOPED_TRACE(testing::Message()
                 << "format \"" << random.format << "\", size " << size);
    std::vector<char> ours(256, '\x77');
    std::vector<char> host(256, '\x77');
    std::visit(
        [&](auto first, auto second, auto third) {
          const char* format = random.format.c_str();
          const int ourResult =
              iop::snprintf(ours.data(), size, format, first, second, third);
          const int hostResult =
              ::snprintf(host.data(), size, format, first, second, third);
          EXPECT_EQ(ourResult, hostResult);
        },
        random.arguments[0], random.arguments[1], random.arguments[2]);
    ASSERT_EQ(ours, host);
  }
}

#pragma GCC diagnostic pop

TEST(FormatEngine, FormatEndingInsideASpecificationWritesOneNulThenFlushes) {
  for (const char* format : iop::cases::kUnterminatedFormats) {
    SCOPED_TRACE(format);
    EXPECT_EQ(runEngine(format), (Events{'a', 'b', 0, kFlush}));
  }
}

TEST(FormatEngine, EmptyFormatOnlyFlushes) {
  EXPECT_EQ(runEngine(""), Events{kFlush});
}

TEST(FormatEngine, CharacterZeroIsWritten) {
  EXPECT_EQ(runEngine("%c", 0), (Events{0, kFlush}));
}

TEST(FormatEngine, ArgumentsAreTakenInOrderAcrossSizes) {
  // '%q' and '%%' take nothing; the 64-bit argument sits between 32-bit ones.
  EXPECT_EQ(
      runEngine("%q%d %s%% %c %llx %x", 1, "s", 'c', 0xF00000000ull, 0xABu),
      charsThenFlush("q1 s% c f00000000 ab"));
}

TEST(FormatEngine, PointerHasThePointersOwnWidth) {
  if constexpr (sizeof(void*) == 8) {
    EXPECT_EQ(runEngine("%p", reinterpret_cast<void*>(0x123456789ABCull)),
              charsThenFlush("0x123456789abc"));
  }
  EXPECT_EQ(runEngine("%llp", 0xFEDCBA9876543210ull),
            charsThenFlush("0xfedcba9876543210"));
}

// Strings are padded by their length measured up to 1024 characters, and
// always written whole.
TEST(FormatEngine, LongStringIsWrittenWholeAndPaddedByItsCappedLength) {
  const std::string text(1100, 'q');
  struct Row {
    const char* format;
    std::string expected;
  };
  const Row rows[] = {
      {"%1030s", std::string(6, ' ') + text},
      {"%-1030s", text + std::string(6, ' ')},
      {"%1100s", std::string(76, ' ') + text},
      {"%1024s", text},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    EXPECT_EQ(runEngine(row.format, text.c_str()),
              charsThenFlush(row.expected));
  }
}

// Widths stop growing at 4096: larger ones, with any number of digits, pad
// as 4096 does (and never overflow the width's integer).
TEST(FormatEngine, WidthIsCappedAt4096) {
  struct Row {
    const char* format;
    size_t fieldWidth;
    char pad;
    bool padAfter;
  };
  const Row rows[] = {
      {"%4095d", 4095, ' ', false},
      {"%4096d", 4096, ' ', false},
      {"%4097d", 4096, ' ', false},
      {"%2147483647d", 4096, ' ', false},
      {"%2147483648d", 4096, ' ', false},
      {"%99999999999999999999999999999d", 4096, ' ', false},
      {"%-99999999999999999999x", 4096, ' ', true},
      {"%099999999999999999999u", 4096, '0', false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    const std::string padding(row.fieldWidth - 1, row.pad);
    EXPECT_EQ(runEngine(row.format, 1),
              charsThenFlush(row.padAfter ? "1" + padding : padding + "1"));
  }
}

}  // namespace
