// --expect-console FILE: the program's console held against an expected
// one, byte for byte, as it goes out. The first line that differs is kept
// (its number, the console's line and the file's) for one line at the end.
// Freestanding, shared by both runners.
#ifndef STANDIN_CORE_RECORD_EXPECTED_CONSOLE_H
#define STANDIN_CORE_RECORD_EXPECTED_CONSOLE_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/base/text.h"

namespace standin {

// The most of a differing line the message shows.
inline constexpr size_t EXPECTED_LINE_SHOWN = 160;

struct ExpectedConsole {
  const char* text;  // the expected console
  size_t length;
  size_t at;         // bytes of it the console has matched
  size_t lineStart;  // where the console's current line starts in it
  uint32_t line;     // the current line's number, from 1
  bool differs;
  bool gotDone;                       // the console's differing line has ended
  char got[EXPECTED_LINE_SHOWN + 1];  // the console's current line so far
  size_t gotLength;
  bool gotNewline;  // it ended with a newline
};

void expectedConsoleStart(ExpectedConsole* expected, const char* text,
                          size_t length);

// Console bytes, in order, any split.
void expectedConsoleFeed(ExpectedConsole* expected, const char* bytes,
                         size_t length);

// The console has ended. True when it was the expected one; otherwise
// `why` gets the words for the first line that differs:
//   console line 9 is "MD5 Sum: ...\n" where it expects "MD5 Sum: ...\n"
//   console line 9 is missing where it expects "..."
//   console line 10 is "...\n" where it expects the end
// (the lines escaped and quoted, cut at EXPECTED_LINE_SHOWN bytes).
bool expectedConsoleEnd(ExpectedConsole* expected, Text* why);

}  // namespace standin

#endif
