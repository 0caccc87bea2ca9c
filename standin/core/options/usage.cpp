// The texts of --help and --version. The options' lines of --help are made
// from the option table when this file compiles, so that an option cannot
// be missing from them.
#include "standin/core/options/option_table.h"
#include "standin/core/options/options.h"

// The project's version, from CMake's project(VERSION); every build of the
// core is given it.
#ifndef DVDTEST_VERSION
#error "DVDTEST_VERSION must be defined to the project's version"
#endif

namespace standin {
namespace {

constexpr const char HOST_USAGE_LINE[] = "Usage: dvdtest [OPTION]...\n";

constexpr const char SPEC_AND_STATUS[] =
    "SPEC: open=N queue=fail heap=fail destroy=return alloc[@K]=fail "
    "free[@K]=fail\n"
    "  receive[@K]=fail submit[@K]=refuse reset[@K]=R cmd86[@K]=R "
    "diskid[@K]=R\n"
    "  read[@K]=R partition[@K]=R read:START-END=A read%P=A  A: R, corrupt, "
    "slow:MS\n"
    "  @K: K-th call, @K-L: K to L, /N: every N-th;  R: timeout, error or a "
    "number\n"
    "Exit status: 0 thread ended, 1 --expect-* failed, 2 usage/file error, 3 "
    "stopped\n"
    "in exit, 4 hung, 5 --fail-on-errors/--max-*, 6 stdout failed, 7 runner "
    "failed,\n"
    "8 narrow store, 9 faulted, 10 replay differs, 11 sweep found hangs, 12 "
    "not "
    "to\n"
    "shrink, 141 stdout gone (quiet). Of several: first of 10 7 141 6 8 9 4 3 "
    "2 "
    "5 1.\n";

// Where an option's text starts on its line, past its synopsis.
constexpr size_t TEXT_COLUMN = 21;

// Puts text into `out`, or only counts it when `out` is null.
struct Writer {
  char* out;
  size_t length;
  size_t column;

  constexpr void put(char c) {
    if (out != nullptr) out[length] = c;
    ++length;
    column = c == '\n' ? 0 : column + 1;
  }
  constexpr void put(const char* s) {
    for (; *s != '\0'; ++s) put(*s);
  }
};

// "-h, --help", "--disc FILE".
constexpr void putSynopsis(Writer* w, const OptionRow& row) {
  if (row.shortName != nullptr) {
    w->put(row.shortName);
    w->put(", ");
  }
  w->put(row.longName);
  if (row.value != nullptr) {
    w->put(' ');
    w->put(row.value);
  }
}

constexpr void putUsageLine(Writer* w, bool emulator) {
  if (!emulator) {
    w->put(HOST_USAGE_LINE);
    return;
  }
  w->put("Usage: dvdtest-emu");
  for (const OptionRow& row : OPTION_TABLE) {
    if (row.helpPlace != HelpPlace::UsageLine) continue;
    w->put(" [");
    putSynopsis(w, row);
    w->put("]");
  }
  w->put(" [OPTION]...");
  for (const OptionRow& row : OPTION_TABLE) {
    if (row.helpPlace != HelpPlace::UsageLine || row.help == nullptr) continue;
    w->put("  ");
    w->put(row.help);
  }
  w->put('\n');
}

constexpr void putOptionLines(Writer* w) {
  bool first = true;
  for (const OptionRow& row : OPTION_TABLE) {
    switch (row.helpPlace) {
      case HelpPlace::UsageLine:
        continue;
      case HelpPlace::NewLine:
        if (!first) w->put('\n');
        w->put("  ");
        break;
      case HelpPlace::SameSynopsis:
        w->put(", ");
        break;
      case HelpPlace::SameLine:
        w->put(";  ");
        break;
    }
    first = false;
    putSynopsis(w, row);
    if (row.help == nullptr) continue;
    w->put("  ");
    if (row.helpPlace != HelpPlace::SameLine) {
      while (w->column < TEXT_COLUMN) w->put(' ');
    }
    w->put(row.help);
  }
  w->put('\n');
}

// The whole text with its NUL; its size when `out` is null.
constexpr size_t buildUsage(char* out, bool emulator) {
  Writer w{out, 0, 0};
  putUsageLine(&w, emulator);
  putOptionLines(&w);
  w.put(SPEC_AND_STATUS);
  w.put('\0');
  return w.length;
}

template <size_t SIZE>
struct UsageText {
  char text[SIZE];
};

template <size_t SIZE>
constexpr UsageText<SIZE> makeUsage(bool emulator) {
  UsageText<SIZE> usage{};
  buildUsage(usage.text, emulator);
  return usage;
}

constexpr auto HOST_USAGE = makeUsage<buildUsage(nullptr, false)>(false);
constexpr auto EMULATOR_USAGE = makeUsage<buildUsage(nullptr, true)>(true);

constexpr bool sameText(const char* a, const char* b) {
  for (; *a != '\0' && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

}  // namespace

const char VERSION_TEXT[] = "dvdtest " DVDTEST_VERSION "\n";

const char* const USAGE_TEXT = HOST_USAGE.text;
const char* const EMULATOR_USAGE_TEXT = EMULATOR_USAGE.text;

const char* usageText(const char* runnerName) {
  return runnerName != nullptr && sameText(runnerName, "dvdtest-emu")
             ? EMULATOR_USAGE_TEXT
             : USAGE_TEXT;
}

}  // namespace standin
