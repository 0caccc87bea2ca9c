// The format engine, seen through a sink that records every call made on it,
// and through snprintf; compared with the host C library where both agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libc/stdio.h"
#include "unittests/support/format_cases.h"

namespace {

using iop::cases::ArgKind;
using iop::cases::FormatCase;

// A recorded run: each character passed to writeChar, and FLUSH for each
// call of flushOut.
constexpr int FLUSH = -1;
using Events = std::vector<int>;

struct Recorder {
  iop::OutputSink sink;
  Events* events;
};

void recordChar(iop::OutputSink* sink, int ch) {
  reinterpret_cast<Recorder*>(sink)->events->push_back(ch);
}

void recordFlush(iop::OutputSink* sink) {
  reinterpret_cast<Recorder*>(sink)->events->push_back(FLUSH);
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
  events.push_back(FLUSH);
  return events;
}

// Calls `call(format, arguments...)` with the case's arguments at their
// proper types.
template <typename Call>
auto withCaseArgs(const FormatCase& c, Call&& call) {
  switch (c.kind) {
    case ArgKind::Int:
      return call(c.format, c.number);
    case ArgKind::Unsigned:
      return call(c.format, static_cast<unsigned>(c.wide));
    case ArgKind::Wide:
      return call(c.format, static_cast<unsigned long long>(c.wide));
    case ArgKind::Pointer:  // only printed, never dereferenced
      return call(c.format,
                  reinterpret_cast<void*>(  // NOLINT(performance-no-int-to-ptr)
                      static_cast<uintptr_t>(c.wide)));
    case ArgKind::String:
      return call(c.format, c.text);
    case ArgKind::TwoInts:
      return call(c.format, c.number, c.second);
    case ArgKind::None:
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
  for (const FormatCase& c : iop::cases::FORMAT_CASES) {
    SCOPED_TRACE(c.format);
    const Events events = withCaseArgs(c, [](const char* format, auto... args) {
      return runEngine(format, args...);
    });
    EXPECT_EQ(events, charsThenFlush(c.expected));
  }
}

TEST(FormatTable, SnprintfStoresEachCaseAndReturnsItsLength) {
  for (const FormatCase& c : iop::cases::FORMAT_CASES) {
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
// anything but x/X, and '0' on c and s (undefined in C). Wide fields are
// compared with the host below, case by case.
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

TEST(FormatEngine, FormatEndingInsideASpecificationWritesOneNulThenFlushes) {
  for (const char* format : iop::cases::UNTERMINATED_FORMATS) {
    SCOPED_TRACE(format);
    EXPECT_EQ(runEngine(format), (Events{'a', 'b', 0, FLUSH}));
  }
}

TEST(FormatEngine, EmptyFormatOnlyFlushes) {
  EXPECT_EQ(runEngine(""), Events{FLUSH});
}

TEST(FormatEngine, CharacterZeroIsWritten) {
  EXPECT_EQ(runEngine("%c", 0), (Events{0, FLUSH}));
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

// Wide fields, beside the host C library: every width is exact, well past
// any small internal limit, in every layout.
TEST(FormatEngine, WideFieldsAgreeWithHostSnprintf) {
  struct Row {
    const char* format;
    ArgKind kind;
  };
  const Row rows[] = {
      {"[%4095d]", ArgKind::Int},         {"[%4096d]", ArgKind::Int},
      {"[%4097d]", ArgKind::Int},         {"[%-4097d]", ArgKind::Int},
      {"[%04097d]", ArgKind::Int},        {"[%65536d]", ArgKind::Int},
      {"[%-65536u]", ArgKind::Unsigned},  {"[%065536u]", ArgKind::Unsigned},
      {"[%#065536x]", ArgKind::Unsigned}, {"[%4097s]", ArgKind::String},
      {"[%-65536s]", ArgKind::String},    {"[%65536c]", ArgKind::Int},
      {"[%-4097c]", ArgKind::Int},
  };
  std::vector<char> ours(70000);
  std::vector<char> host(70000);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    int ourResult = 0;
    int hostResult = 0;
    Events events;
    auto both = [&](auto argument) {
      ourResult = iop::snprintf(ours.data(), ours.size(), row.format, argument);
      hostResult = ::snprintf(host.data(), host.size(), row.format, argument);
      events = runEngine(row.format, argument);
      EXPECT_EQ(iop::snprintf(nullptr, 0, row.format, argument), hostResult);
    };
    if (row.kind == ArgKind::String) {
      both("ab");
    } else if (row.kind == ArgKind::Unsigned) {
      both(0x1Fu);
    } else {
      both(-42);
    }
    EXPECT_EQ(ourResult, hostResult);
    EXPECT_EQ(std::string(ours.data()), std::string(host.data()));
    EXPECT_EQ(events, charsThenFlush(host.data()));
  }
}

// A sink that stops the run after its first STOP_AFTER characters: enough
// to see how a field of a width near or past the signed 32-bit limit
// begins, without writing two thousand million characters. It leaves the
// engine by longjmp; the engine's frame holds nothing that needs undoing.
// (The full length of such fields is measured in bench/bench_printf.cpp.)
constexpr size_t STOP_AFTER = 5000;

struct StoppingSink {
  iop::OutputSink sink;
  std::string output;
  bool flushed;
  std::jmp_buf stop;
};

void stopAfterEnough(iop::OutputSink* sink, int ch) {
  StoppingSink* self = reinterpret_cast<StoppingSink*>(sink);
  self->output.push_back(static_cast<char>(ch));
  if (self->output.size() == STOP_AFTER) std::longjmp(self->stop, 1);
}

void noteFlush(iop::OutputSink* sink) {
  reinterpret_cast<StoppingSink*>(sink)->flushed = true;
}

// The first characters of the run, and whether it ended (flushed) before
// STOP_AFTER of them.
struct Beginning {
  std::string output;
  bool ended;
};

Beginning runUntilStopped(const char* format, ...) {
  StoppingSink* self =
      new StoppingSink{{stopAfterEnough, noteFlush}, {}, false, {}};
  va_list args;
  va_start(args, format);
  if (setjmp(self->stop) == 0) iop::__printf(&self->sink, format, args);
  va_end(args);
  Beginning beginning{self->output, self->flushed};
  delete self;
  return beginning;
}

// Widths up to 2147483647 are exact; digits that would take the width past
// it hold it there. So no width wraps to a small or negative value, and no
// field stops at some lower cap: each of these is still padding after
// STOP_AFTER characters.
TEST(FormatEngine, WidthsNearAndPastTheSigned32BitLimitKeepPadding) {
  struct Row {
    const char* format;
    std::string begins;
  };
  const std::string spaces(STOP_AFTER, ' ');
  const std::string zeros(STOP_AFTER, '0');
  const std::string leftOne = "1" + std::string(STOP_AFTER - 1, ' ');
  const Row rows[] = {
      {"%2147483647d", spaces},
      {"%2147483648d", spaces},  // one past: held at the limit
      {"%4294967297d", spaces},  // would wrap to 1 in 32 bits
      {"%99999999999999999999999999999d", spaces},
      {"%-2147483648d", leftOne},  // would wrap to negative
      {"%-99999999999999999999x", leftOne},
      {"%099999999999999999999u", zeros},
      {"%21474836470s", std::string(STOP_AFTER, ' ')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    const Beginning beginning = std::string_view(row.format).back() == 's'
                                    ? runUntilStopped(row.format, "1")
                                    : runUntilStopped(row.format, 1);
    EXPECT_FALSE(beginning.ended);
    EXPECT_EQ(beginning.output, row.begins);
  }
}

#pragma GCC diagnostic pop

}  // namespace
