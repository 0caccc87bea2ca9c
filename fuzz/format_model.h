// What the format fuzz targets share: an independent model of the format
// language, the arguments a format takes, and a way to hand any such list
// of arguments to a variadic function without ever passing more or fewer
// than the format converts.
//
// The model reads a format into tokens (plain characters and
// conversions), lists the argument each conversion takes, and lays
// out the output from the rules directly: sign or prefix, digits from the
// host library's std::to_chars, padding by the field rules. It shares no
// code with the engine.
#ifndef IOP_FUZZ_FORMAT_MODEL_H
#define IOP_FUZZ_FORMAT_MODEL_H

#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Reports a broken property and stops the run: libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "FAILED: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// Printable form of bytes, for failure reports.
inline std::string quoted(std::string_view bytes) {
  std::string out = "\"";
  for (const unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    }
  }
  return out + "\"";
}

// Widths are exact up to this value; digits that would take one past it
// leave it at this value.
inline constexpr int32_t WIDTH_LIMIT = 2147483647;
// The widths of one format's padded fields add up to at most this many
// characters; a format that asks for more is cut before the field that
// would go past it, so that no run writes thousands of millions of
// characters. Widths past the limit are the unit tests' and the benchmark's.
inline constexpr int64_t FIELD_WIDTH_BUDGET = int64_t{1} << 15;
// A string's padding is computed from at most this many of its characters.
inline constexpr size_t STRING_MEASURE_LIMIT = 1024;
// At most this many arguments go to one call; a format that converts more is
// cut before the conversion that would take one too many.
inline constexpr size_t MAX_ARGUMENTS = 5;

// The types arguments are passed as: one for each type a conversion reads.
// Strings and pointers both travel as void*, which reads back as a pointer
// to characters.
enum class ArgKind : uint8_t { Int, Unsigned, UnsignedLongLong, Pointer };

struct Token {
  size_t begin = 0;  // offset in the format of the token's first character
  bool isConversion = false;
  char literal = 0;  // plain character, when not a conversion
  // Conversion: flags, width, length letters, conversion character ('\0'
  // when the format ends inside it).
  bool alternate = false;
  bool plus = false;
  bool left = false;
  bool zeroPad = false;
  std::string widthDigits;  // as written
  int32_t width = 0;        // their value, held at WIDTH_LIMIT
  size_t letters = 0;
  char conversion = 0;
};

// The argument a conversion takes, if any.
inline bool takesArgument(const Token& t, ArgKind* kind) {
  if (!t.isConversion) return false;
  switch (t.conversion) {
    case 'd':
    case 'c':
      *kind = ArgKind::Int;
      return true;
    case 'u':
      *kind = ArgKind::Unsigned;
      return true;
    case 'x':
    case 'X':
      *kind = t.letters == 2 ? ArgKind::UnsignedLongLong : ArgKind::Unsigned;
      return true;
    case 'p':
      *kind = t.letters == 2 ? ArgKind::UnsignedLongLong : ArgKind::Pointer;
      return true;
    case 's':
      *kind = ArgKind::Pointer;
      return true;
    default:
      return false;
  }
}

// Reads `format` (no NUL inside) into tokens, up to the end or the format's
// terminator inside a conversion.
inline std::vector<Token> tokenize(std::string_view format) {
  std::vector<Token> tokens;
  size_t i = 0;
  auto at = [&](size_t k) -> char { return k < format.size() ? format[k] : 0; };
  while (i < format.size()) {
    Token t;
    t.begin = i;
    if (format[i] != '%') {
      t.literal = format[i++];
      tokens.push_back(t);
      continue;
    }
    t.isConversion = true;
    ++i;
    for (;; ++i) {
      const char c = at(i);
      if (c == '#') {
        t.alternate = true;
      } else if (c == '+') {
        t.plus = true;
      } else if (c == '-') {
        t.left = true;
      } else if (c == '0') {
        t.zeroPad = true;
      } else {
        break;
      }
    }
    while (at(i) >= '0' && at(i) <= '9') t.widthDigits += at(i++);
    int64_t width = 0;
    for (const char d : t.widthDigits) {
      width = std::min<int64_t>(width * 10 + (d - '0'), WIDTH_LIMIT);
    }
    t.width = static_cast<int32_t>(width);
    while (at(i) == 'l') {
      ++t.letters;
      ++i;
    }
    t.conversion = at(i);
    if (i < format.size()) ++i;
    tokens.push_back(t);
    if (t.conversion == 0) break;
  }
  return tokens;
}

// One argument's value; `text` holds a string argument's characters.
struct Arg {
  ArgKind kind = ArgKind::Int;
  int32_t i = 0;
  uint32_t u = 0;
  uint64_t ull = 0;
  void* pointer = nullptr;
};

// A format cut to at most MAX_ARGUMENTS arguments, its tokens and the
// arguments drawn for it. Strings live in exact-size heap blocks, so that a
// read past any terminator is caught.
struct FormatCase {
  std::string format;
  std::vector<Token> tokens;
  std::vector<Arg> args;
  std::vector<std::unique_ptr<char[]>> strings;
};

inline char* newString(std::string_view text) {
  char* block = new char[text.size() + 1];
  std::memcpy(block, text.data(), text.size());
  block[text.size()] = '\0';
  return block;
}

// Draws a format and its arguments from the fuzzer's data.
inline FormatCase drawFormatCase(FuzzedDataProvider& data) {
  FormatCase c;
  std::string format =
      data.ConsumeBytesAsString(data.ConsumeIntegralInRange<size_t>(0, 512));
  format.resize(std::strlen(format.c_str()));  // a C string ends at its NUL
  std::vector<Token> tokens = tokenize(format);

  size_t end = format.size();
  int64_t widths = 0;
  for (const Token& t : tokens) {
    ArgKind kind;
    if (!takesArgument(t, &kind)) {
      c.tokens.push_back(t);
      continue;
    }
    widths += t.width;
    if (c.args.size() == MAX_ARGUMENTS || widths > FIELD_WIDTH_BUDGET) {
      end = t.begin;
      break;
    }
    Arg a;
    a.kind = kind;
    switch (kind) {
      case ArgKind::Int:
        a.i = data.ConsumeIntegral<int32_t>();
        break;
      case ArgKind::Unsigned:
        a.u = data.ConsumeIntegral<uint32_t>();
        break;
      case ArgKind::UnsignedLongLong:
        a.ull = data.ConsumeIntegral<uint64_t>();
        break;
      case ArgKind::Pointer:
        if (t.conversion == 's') {
          const uint8_t form = data.ConsumeIntegral<uint8_t>();
          std::string text;
          if (form < 16) {
            // null: "(null)"
          } else if (form < 64) {
            // Long strings, around the measuring limit.
            text.assign(
                data.ConsumeIntegralInRange<size_t>(0, 1500),
                static_cast<char>(data.ConsumeIntegralInRange<int>(1, 255)));
          } else {
            text = data.ConsumeRandomLengthString(64);
            text.resize(std::strlen(text.c_str()));
          }
          if (form >= 16) {
            c.strings.emplace_back(newString(text));
            a.pointer = c.strings.back().get();
          }
        } else {
          a.pointer =
              data.ConsumeBool()
                  ? nullptr
                  : reinterpret_cast<void*>(data.ConsumeIntegral<uintptr_t>());
        }
        break;
    }
    c.args.push_back(a);
    c.tokens.push_back(t);
  }
  format.resize(end);
  c.format = format;
  return c;
}

inline std::string decimal(uint64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, result.ptr);
}

inline std::string hexadecimal(uint64_t value, bool upper) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value, 16);
  std::string text(digits, result.ptr);
  if (upper) {
    for (char& ch : text) {
      if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
    }
  }
  return text;
}

// The output the rules give for the tokens and their arguments.
inline std::string modelOutput(const FormatCase& c) {
  std::string out;
  size_t next = 0;
  auto number = [&](const Token& t, const std::string& lead,
                    const std::string& digits) {
    const int64_t length = static_cast<int64_t>(lead.size() + digits.size());
    const int64_t pad = t.width > length ? t.width - length : 0;
    if (t.left) {
      out += lead + digits + std::string(pad, ' ');
    } else if (t.zeroPad) {
      out += lead + std::string(pad, '0') + digits;
    } else {
      out += std::string(pad, ' ') + lead + digits;
    }
  };
  auto text = [&](const Token& t, std::string_view body) {
    const int64_t length =
        static_cast<int64_t>(std::min(body.size(), STRING_MEASURE_LIMIT));
    const std::string pad(t.width > length ? t.width - length : 0, ' ');
    out += t.left ? std::string(body) + pad : pad + std::string(body);
  };

  for (const Token& t : c.tokens) {
    if (!t.isConversion) {
      out += t.literal;
      continue;
    }
    ArgKind kind;
    if (!takesArgument(t, &kind)) {
      out += t.conversion;  // also the terminator, when the format ends here
      continue;
    }
    const Arg& a = c.args[next++];
    switch (t.conversion) {
      case 'd': {
        const int64_t v = a.i;
        const std::string lead = v < 0 ? "-" : t.plus ? "+" : "";
        number(t, lead, decimal(static_cast<uint64_t>(v < 0 ? -v : v)));
        break;
      }
      case 'u':
        number(t, t.plus ? "+" : "", decimal(a.u));
        break;
      case 'x':
      case 'X':
      case 'p': {
        const uint64_t v = kind == ArgKind::UnsignedLongLong ? a.ull
                           : kind == ArgKind::Pointer
                               ? reinterpret_cast<uintptr_t>(a.pointer)
                               : a.u;
        if (t.conversion == 'p' && v == 0) {
          text(t, "(nil)");
          break;
        }
        const bool upper = t.conversion == 'X';
        const bool prefix = t.conversion == 'p' || (t.alternate && v != 0);
        number(t, prefix ? (upper ? "0X" : "0x") : "", hexadecimal(v, upper));
        break;
      }
      case 'c':
        out += std::string(t.width > 1 && !t.left ? t.width - 1 : 0, ' ');
        out += static_cast<char>(a.i & 0xFF);
        out += std::string(t.width > 1 && t.left ? t.width - 1 : 0, ' ');
        break;
      case 's': {
        const char* s = static_cast<const char*>(a.pointer);
        text(t, s != nullptr ? s : "(null)");
        break;
      }
    }
  }
  return out;
}

// True when the host C library gives the same output for this case: the
// conversions and flags whose meaning the two share, strings shorter than
// the engine's measuring limit.
inline bool hostAgrees(const FormatCase& c) {
  size_t next = 0;
  for (const Token& t : c.tokens) {
    if (!t.isConversion) continue;
    const bool bare = !t.alternate && !t.plus && !t.left && !t.zeroPad &&
                      t.widthDigits.empty() && t.letters == 0;
    if (t.conversion == '%' && bare) continue;
    if (t.width > FIELD_WIDTH_BUDGET) return false;
    switch (t.conversion) {
      case 'd':
        if (t.alternate || t.letters != 0) return false;
        break;
      case 'u':
        if (t.alternate || t.plus || t.letters != 0) return false;
        break;
      case 'x':
      case 'X':
        if (t.plus || (t.letters != 0 && t.letters != 2)) return false;
        break;
      case 'c':
        if (t.alternate || t.plus || t.zeroPad || t.letters != 0) return false;
        break;
      case 's': {
        if (t.alternate || t.plus || t.zeroPad || t.letters != 0) return false;
        const char* s = static_cast<const char*>(c.args[next].pointer);
        if (s == nullptr || std::strlen(s) >= STRING_MEASURE_LIMIT)
          return false;
        break;
      }
      default:
        return false;
    }
    ++next;
  }
  return true;
}

// Handed to the callee after the real arguments: a conversion that reads
// past the arguments it was given prints this text or its address.
inline char kPastTheArguments[] = "<read past the arguments>";

// A variadic function the case's arguments go to: `context` is the
// caller's, `format` the case's format.
using VariadicCall = int (*)(void* context, const char* format, ...);

// Calls call(context, format, values...) with the case's arguments as
// values of their own types, then two kPastTheArguments pointers; returns
// what it returned. Every list of up to MAX_ARGUMENTS types is one call in
// format_arguments.cpp, compiled once for all targets.
int callWithArguments(VariadicCall call, void* context, const char* format,
                      const std::vector<Arg>& args);

// The format in an exact-size heap block: a read past its terminator is
// caught.
inline std::unique_ptr<char[]> exactFormat(const std::string& format) {
  return std::unique_ptr<char[]>(newString(format));
}

}  // namespace fuzz

#endif
